#pragma once

#include "utils/PrintOutput.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <tinyxml.h>
#include <vector>

namespace scene_test
{

// A parsed XML snippet; root() is its first element.
struct Doc
{
	explicit Doc(const std::string& xml)
	{
		doc.Parse(xml.c_str());
		EXPECT_FALSE(doc.Error()) << doc.ErrorDesc() << " in " << xml;
	}
	const TiXmlElement& root() const { return *doc.RootElement(); }
	TiXmlDocument doc;
};

// The message of the exception f throws, "<no error>" when it throws none. Any of the given exception types.
template <class... Exceps>
struct Catcher;

template <>
struct Catcher<>
{
	static std::string run(const std::function<void()>& f)
	{
		f();
		return "<no error>";
	}
};

template <class E, class... Rest>
struct Catcher<E, Rest...>
{
	static std::string run(const std::function<void()>& f)
	{
		try
		{
			return Catcher<Rest...>::run(f);
		}
		catch(const E& e)
		{
			return e.what();
		}
	}
};

template <class... Exceps>
std::string errorOf(const std::function<void()>& f)
{
	return Catcher<Exceps...>::run(f);
}

// Collects printed lines.
class RecordingPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};

} // namespace scene_test
