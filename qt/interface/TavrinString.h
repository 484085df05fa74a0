#pragma once

#include "qt/interface/TavrinInterface.h"

#include <string>

// A copied text handed to the host; destroyed through tavrinDestroyInstance once its count is 0.
class TavrinString final : public TavrinStringInterface
{
public:
	explicit TavrinString(const std::string& text_)
	    : text(text_)
	{
	}

	TavrinDestroyInstanceProc getDestroyInstanceProc() override { return tavrinDestroyInstance; }
	void incrRefCount() override { ++ref_count; }
	void decrRefCount() override { --ref_count; }
	int getRefCount() const override { return ref_count; }
	const char* getString() const override { return text.c_str(); }

private:
	std::string text;
	int32_t ref_count = 0;
};
