#pragma once

#include "utils/ThreadMessage.h"

// Command from a host that develops and saves the film after the render has ended: when a halt
// condition is reached, the driver loop joins the render threads, saves the final pictures and goes
// on serving commands (tone mapping, edits, saves) until it is killed, in place of returning.
class ServeAfterHaltMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new ServeAfterHaltMessage(); }
	std::string debugName() const override { return "ServeAfterHaltMessage"; }
};
