#pragma once

#include <string>

// The message of the Excep that f throws, or "(no exception)".
template <class Excep, class F>
std::string thrownMessage(F f)
{
	try
	{
		f();
	}
	catch(const Excep& e)
	{
		return e.what();
	}
	return "(no exception)";
}
