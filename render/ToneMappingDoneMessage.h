#pragma once

#include "utils/ThreadMessage.h"

// The front end's picture holds a new tone mapping of the film.
class ToneMappingDoneMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new ToneMappingDoneMessage(); }
};
