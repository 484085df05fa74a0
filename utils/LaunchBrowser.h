#pragma once

// Placeholder with no data and no behaviour.
class LaunchBrowser
{
public:
	LaunchBrowser() {}
	~LaunchBrowser() {}
};
