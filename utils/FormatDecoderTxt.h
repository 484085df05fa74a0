#pragma once

// Placeholder with no data and no behaviour.
class FormatDecoderTxt
{
public:
	FormatDecoderTxt() {}
	~FormatDecoderTxt() {}
};
