/*
 * Checks the gnuplot scripts and data files Plotter writes, and how it starts gnuplot. Some tests
 * call the file-writing functions on a ScratchFolder and compare or search the text left there.
 * Others call plot and plot3D with PATH swapped, so that the gnuplot found is a recording shell
 * script or nothing. PATH belongs to the whole process, so the swap is undone before the results
 * are checked.
 */
#include "tests/utils/ScratchFolder.h"
#include "utils/Plotter.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

// Both the 2D and the 3D script must hold this block between the output line and the title. It is
// compared byte for byte, so even the double space before lw counts.
const char* const COMMON_LINES = "set style data lines\n"
                                 "set grid linetype rgb 'blue'  lw 0.4\n"
                                 "set style data linespoints\n"
                                 "set xlabel 'x'\n"
                                 "set ylabel 'y'\n";

std::vector<Plotter::DataSet> twoSets()
{
	std::vector<Plotter::DataSet> sets(2);
	sets[0].title = "first";
	// The second x has more digits than a stream prints by default: 0.1234567 comes out as
	// 0.123457, and 1e7 below as 1e+07.
	sets[0].points = {Vec2<float>(1.0f, 2.5f), Vec2<float>(0.1234567f, -3.0f)};
	sets[1].title = "second";
	sets[1].points = {Vec2<float>(1e7f, 0.0f)};
	return sets;
}

// Replaces PATH for one test.
class PathOverride
{
public:
	explicit PathOverride(const std::string& path)
	{
		const char* old = getenv("PATH");
		// An unset PATH and an empty one are different states, so the flag is kept apart from the
		// text.
		had_path = old != nullptr;
		// The text is copied before setenv, which may invalidate the pointer that getenv returned.
		if(old)
			old_path = old;
		setenv("PATH", path.c_str(), 1);
	}
	~PathOverride()
	{
		if(had_path)
			setenv("PATH", old_path.c_str(), 1);
		else
			unsetenv("PATH");
	}

private:
	bool had_path;
	std::string old_path;
};

} // namespace

TEST(Plotter, ScriptAndDataFiles)
{
	ScratchFolder dir;
	const std::string script = Plotter::writePlotFiles(dir.path, "/out/p.png", "T", "x", "y", twoSets());
	EXPECT_EQ(dir.file("plot.txt"), script);
	EXPECT_EQ("set terminal png size 1000,800\n"
	          "set output '/out/p.png'\n" +
	              std::string(COMMON_LINES) +
	              "set title 'T'\n"
	              "plot '" +
	              dir.file("plotdata.txt0.txt") + "' using 1:2 title 'first' ,'" + dir.file("plotdata.txt1.txt") +
	              "' using 1:2 title 'second' \n",
	          ScratchFolder::read(script));
	EXPECT_EQ("1 2.5\n0.123457 -3\n", ScratchFolder::read(dir.file("plotdata.txt0.txt")));
	EXPECT_EQ("1e+07 0\n", ScratchFolder::read(dir.file("plotdata.txt1.txt")));
}

TEST(Plotter, NoDataSetGivesAnEmptyPlotLine)
{
	ScratchFolder dir;
	const std::string text = ScratchFolder::read(Plotter::writePlotFiles(dir.path, "o.png", "T", "x", "y", {}));
	// The searched text is 7 characters long, so its last match starts at size - 7 exactly when
	// the script ends with it.
	EXPECT_EQ(text.size() - 7, text.rfind("\nplot \n"));
}

TEST(Plotter, Plot3DScriptAndGrid)
{
	ScratchFolder dir;
	Array2d<Vec3<float>> grid(2, 2);
	// The height 10 * r + c makes each cell tell its row and column: column 1 of row 1 holds 11.
	for(unsigned r = 0; r < 2; ++r)
		for(unsigned c = 0; c < 2; ++c)
			grid.elem(c, r) = Vec3<float>((float)c, (float)r, (float)(10 * r + c));
	const std::string script =
	    Plotter::writePlot3DFiles(dir.path, "s.png", "T", "x", "y", "surf", grid, Plotter::PlotOptions{640, 480});
	EXPECT_EQ("set terminal png size 640,480\n"
	          "set output 's.png'\n" +
	              std::string(COMMON_LINES) +
	              "set title 'T'\n"
	              "set contour\n"
	              "set cntrparam levels 10\n"
	              "splot\t'" +
	              dir.file("plotdata.txt") + "' using 1:2:3 with lines title 'surf'\n",
	          ScratchFolder::read(script));
	// Columns run fastest, and a blank line follows each row, which is how gnuplot tells the rows
	// of a grid apart.
	EXPECT_EQ("0 0 0\n1 0 1\n\n0 1 10\n1 1 11\n\n", ScratchFolder::read(dir.file("plotdata.txt")));
}

TEST(Plotter, TextsStayInsideSingleQuotedStrings)
{
	struct Case
	{
		const char* text;
		const char* quoted;
	};
	// Gnuplot runs backtick commands inside double quotes but not inside single ones, so
	// backticks, double quotes and backslashes pass unchanged. A single quote is doubled, and a
	// line break becomes a space because it would end the command.
	const Case cases[] = {
	    {"plain", "'plain'"},
	    {"a`touch /tmp/x`b", "'a`touch /tmp/x`b'"},
	    {"say \"hi\"", "'say \"hi\"'"},
	    {"it's", "'it''s'"},
	    {"''", "''''''"},
	    {"two\nlines\r!", "'two lines !'"},
	    {"back\\slash", "'back\\slash'"},
	};
	for(const Case& c : cases)
		EXPECT_EQ(c.quoted, Plotter::quote(c.text)) << c.text;

	ScratchFolder dir;
	const std::string text =
	    ScratchFolder::read(Plotter::writePlotFiles(dir.path, "o`id`.png", "t'`x`", "x", "y", twoSets()));
	EXPECT_NE(std::string::npos, text.find("set output 'o`id`.png'\n"));
	EXPECT_NE(std::string::npos, text.find("set title 't''`x`'\n"));
}

TEST(Plotter, ExistingFilesAndLinksAreNotFollowed)
{
	ScratchFolder dir;
	const std::string victim = dir.file("victim.txt");
	ScratchFolder::write(victim, "precious");
	// The links carry the names the writer is about to use. Opening them for writing would replace
	// the victim's text.
	fs::create_symlink(victim, dir.file("plot.txt"));
	fs::create_symlink(victim, dir.file("plotdata.txt0.txt"));
	Plotter::writePlotFiles(dir.path, "o.png", "T", "x", "y", twoSets());
	EXPECT_EQ("precious", ScratchFolder::read(victim));
}

TEST(Plotter, PlotRunsGnuplotFromPathInAPrivateFolder)
{
	// A stand-in gnuplot that records its arguments, the script and its folder's permissions.
	ScratchFolder bin;
	const std::string record = bin.file("record.txt");
	// The script has to be copied while gnuplot runs, since its folder is gone once plot returns.
	// The order of the echoes fixes the order of the getline calls below.
	ScratchFolder::write(bin.file("gnuplot"),
	                     "#!/bin/sh\n"
	                     "{ echo \"$#\"; echo \"$1\"; stat -c %a \"$(dirname \"$1\")\"; cat \"$1\"; } > '" +
	                         record + "'\n");
	fs::permissions(bin.file("gnuplot"), fs::perms(0755));

	{
		PathOverride path(bin.path + ":/usr/bin:/bin");
		Plotter::plot(bin.file("out.png"), "`touch " + bin.file("pwned") + "`", "x", "y", twoSets());
	}
	const std::string recorded = ScratchFolder::read(record);
	ASSERT_FALSE(recorded.empty());
	std::istringstream lines(recorded);
	std::string argc, script_path, mode;
	std::getline(lines, argc);
	std::getline(lines, script_path);
	std::getline(lines, mode);
	EXPECT_EQ("1", argc);
	EXPECT_EQ("700", mode);
	EXPECT_EQ("plot.txt", fs::path(script_path).filename().string());
	EXPECT_EQ(0u, script_path.find("/tmp/tavrin_plot_"));
	EXPECT_NE(std::string::npos, recorded.find("set title '`touch "));
	// The title holds a touch command in backticks; this file would appear if a shell expanded it
	// on the way.
	EXPECT_FALSE(fs::exists(bin.file("pwned")));
	// The private folder is removed afterwards.
	EXPECT_FALSE(fs::exists(fs::path(script_path).parent_path()));
}

TEST(Plotter, WithoutGnuplotNoPictureIsMade)
{
	ScratchFolder dir;
	{
		PathOverride path(dir.path); // an empty folder: no gnuplot
		// Neither call may throw when gnuplot can't be found, as an exception would fail the test.
		Plotter::plot(dir.file("out.png"), "T", "x", "y", twoSets());
		Array2d<Vec3<float>> grid(1, 1);
		grid.elem(0, 0) = Vec3<float>(0, 0, 0);
		Plotter::plot3D(dir.file("out3d.png"), "T", "x", "y", "d", grid, Plotter::PlotOptions{100, 100});
	}
	EXPECT_FALSE(fs::exists(dir.file("out.png")));
	EXPECT_FALSE(fs::exists(dir.file("out3d.png")));
}
