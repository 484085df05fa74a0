/*
 * Writes data points and a gnuplot script as text files, runs gnuplot on them and deletes them
 * again. plot and plot3D take the same path: makePrivateFolder, then the matching write function,
 * whose returned script path goes to runGnuplot, then removeFolder. runGnuplot must wait for the
 * child, since the folder is removed as soon as it returns. Text from the caller goes through
 * quote before it enters the script.
 */
#include "utils/Plotter.h"

#include "utils/PlatformUtils.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// Creates path exclusively (never through an existing file or link) and writes contents. Failures are silent.
void writeNewFile(const std::string& path, const std::string& contents)
{
	// Mode 0600 leaves the file to its owner, and O_CLOEXEC keeps the descriptor out of programs
	// spawned by other threads meanwhile.
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if(fd < 0)
		return;
	size_t done = 0;
	// write may accept only part of the data, so done advances by what was taken. An interrupted
	// call is repeated; another error leaves the file short.
	while(done < contents.size())
	{
		const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
		if(n < 0 && errno == EINTR)
			continue;
		if(n <= 0)
			break;
		done += (size_t)n;
	}
	close(fd);
}

// The set output ... set title lines common to both kinds of plot.
void writeCommonLines(std::ostringstream& script, const std::string& output_path, const std::string& title,
                      const std::string& xlabel, const std::string& ylabel)
{
	// gnuplot executes the script in order, so these settings must precede the plot or splot
	// command that draws the picture.
	script << "set output " << Plotter::quote(output_path) << "\n";
	script << "set style data lines\n";
	script << "set grid linetype rgb " << Plotter::quote("blue") << "  lw 0.4\n";
	script << "set style data linespoints\n";
	script << "set xlabel " << Plotter::quote(xlabel) << "\n";
	script << "set ylabel " << Plotter::quote(ylabel) << "\n";
	script << "set title " << Plotter::quote(title) << "\n";
}

// A new folder only this user can enter, below the temporary folder; empty when none can be made.
std::string makePrivateFolder()
{
	std::string tmpl = PlatformUtils::getTempDirPath();
	replaceChar(tmpl, '\\', '/');
	tmpl += "/tavrin_plot_XXXXXX";
	// mkdtemp replaces the six X characters in place and creates the folder with mode 0700. It
	// therefore needs the writable buffer of tmpl, and the X characters must stay at the end.
	return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Runs gnuplot on the script (found on PATH, no shell) and waits for it.
void runGnuplot(const std::string& script_path)
{
	char arg0[] = "gnuplot";
	std::string arg1 = script_path;
	// argv takes non-const pointers, so both arguments are held in local writable buffers.
	char* argv[] = {arg0, arg1.data(), nullptr};
	pid_t pid;
	if(posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ) != 0)
		return; // not installed: no picture
	int status;
	// A signal can interrupt the wait; returning then would let the caller delete files that
	// gnuplot is still reading.
	while(waitpid(pid, &status, 0) < 0 && errno == EINTR)
	{
	}
}

void removeFolder(const std::string& folder)
{
	// With an error code remove_all reports file system errors there instead of throwing, so a
	// failed clean-up does not disturb the caller.
	std::error_code ec;
	std::filesystem::remove_all(folder, ec);
}

} // namespace

std::string Plotter::quote(const std::string& s)
{
	// For example, it's becomes 'it''s'. Backslashes pass through as they are, because gnuplot
	// does not expand them inside single quotes.
	std::string q = "'";
	for(char c : s)
	{
		if(c == '\'')
			q += "''";
		else if(c == '\n' || c == '\r')
			q += ' ';
		else
			q += c;
	}
	return q + "'";
}

std::string Plotter::writePlotFiles(const std::string& folder, const std::string& output_path, const std::string& title,
                                    const std::string& xlabel, const std::string& ylabel,
                                    const std::vector<DataSet>& data_sets)
{
	const std::string data_base = folder + "/plotdata.txt";
	std::ostringstream plot_line;
	plot_line << "plot ";
	for(size_t i = 0; i < data_sets.size(); ++i)
	{
		// The index gives each set its own file: set 0 goes to plotdata.txt0.txt, set 1 to
		// plotdata.txt1.txt.
		const std::string data_path = data_base + toString((unsigned long long)i) + ".txt";
		std::ostringstream data;
		for(const Vec2<float>& p : data_sets[i].points)
			data << p.x << " " << p.y << "\n";
		writeNewFile(data_path, data.str());

		plot_line << quote(data_path) << " using 1:2 title " << quote(data_sets[i].title) << " ";
		// Commas go only between curves, so three sets get two; the last one ends the command.
		if(i + 1 < data_sets.size())
			plot_line << ",";
	}

	std::ostringstream script;
	script << "set terminal png size 1000,800\n";
	writeCommonLines(script, output_path, title, xlabel, ylabel);
	script << plot_line.str() << "\n";

	const std::string script_path = folder + "/plot.txt";
	writeNewFile(script_path, script.str());
	return script_path;
}

std::string Plotter::writePlot3DFiles(const std::string& folder, const std::string& output_path,
                                      const std::string& title, const std::string& xlabel, const std::string& ylabel,
                                      const std::string& data_title, const Array2d<Vec3<float>>& points,
                                      PlotOptions options)
{
	const std::string data_path = folder + "/plotdata.txt";
	std::ostringstream data;
	for(size_t r = 0; r < points.getHeight(); ++r)
	{
		for(size_t c = 0; c < points.getWidth(); ++c)
		{
			// elem takes the column first, then the row.
			const Vec3<float>& p = points.elem(c, r);
			data << p.x << " " << p.y << " " << p.z << "\n";
		}
		// A blank line ends each row of the grid. Without it splot would see one long line of
		// points instead of a surface, and could draw no contours.
		data << "\n";
	}
	writeNewFile(data_path, data.str());

	std::ostringstream script;
	script << "set terminal png size " << options.width << "," << options.height << "\n";
	writeCommonLines(script, output_path, title, xlabel, ylabel);
	script << "set contour\n";
	script << "set cntrparam levels 10\n";
	script << "splot\t" << quote(data_path) << " using 1:2:3 with lines title " << quote(data_title) << "\n";

	const std::string script_path = folder + "/plot.txt";
	writeNewFile(script_path, script.str());
	return script_path;
}

void Plotter::plot(const std::string& output_path, const std::string& title, const std::string& xlabel,
                   const std::string& ylabel, const std::vector<DataSet>& data_sets)
{
	const std::string folder = makePrivateFolder();
	// Without a private folder nothing is written or run.
	if(folder.empty())
		return;
	runGnuplot(writePlotFiles(folder, output_path, title, xlabel, ylabel, data_sets));
	removeFolder(folder);
}

void Plotter::plot3D(const std::string& output_path, const std::string& title, const std::string& xlabel,
                     const std::string& ylabel, const std::string& data_title, const Array2d<Vec3<float>>& points,
                     PlotOptions options)
{
	const std::string folder = makePrivateFolder();
	if(folder.empty())
		return;
	// The write function finishes and closes its files before gnuplot starts, because its result
	// is the argument.
	runGnuplot(writePlot3DFiles(folder, output_path, title, xlabel, ylabel, data_title, points, options));
	removeFolder(folder);
}
