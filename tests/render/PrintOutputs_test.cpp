/*
 * Checks what the print outputs write to standard output, or keep in memory instead, for full and
 * empty strings.
 */
#include "render/BufferedPrintOutput.h"
#include "render/SimplePrintOutput.h"
#include "render/StandardPrintOutput.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{

TEST(PrintOutputs, StandardAndSimpleWriteToStandardOutput)
{
	std::unique_ptr<PrintOutput> outputs[] = {std::make_unique<StandardPrintOutput>(),
	                                          std::make_unique<SimplePrintOutput>()};
	for(auto& out : outputs)
	{
		testing::internal::CaptureStdout();
		out->print("line");
		out->printStr("part");
		out->printStr("");
		out->print("");
		// print ends its text with a newline and printStr does not: "line\n", "part", nothing,
		// then "\n" from the empty print.
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "line\npart\n");
	}
}

TEST(PrintOutputs, BufferedKeepsOneEntryPerCallWithoutLineEnds)
{
	BufferedPrintOutput out;
	testing::internal::CaptureStdout();
	out.print("a");
	out.printStr("b");
	out.print("");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	// The empty string still counts as an entry.
	EXPECT_EQ(out.getEntries(), (std::vector<std::string>{"a", "b", ""}));
}

} // namespace
