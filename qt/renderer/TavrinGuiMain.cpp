/*
 * Brings the graphical program up in a fixed order: process-wide setup, the folders, the command
 * line, then one of two windows that runs the event loop. The start folder is read before the
 * working folder moves to the resources folder, because relative paths from the command line are
 * resolved against it. A failed folder lookup or a refused command line ends in an error box,
 * which needs the QApplication made first.
 */
#include "qt/renderer/TavrinGuiMain.h"

#include "network/NetworkLayer.h"
#include "qt/QtUtils.h"
#include "qt/SlaveGUI.h"
#include "qt/renderer/FatalErrorBox.h"
#include "qt/renderer/GuiHooks.h"
#include "qt/renderer/MainWindow.h"
#include "render/TopLevelDriver.h"
#include "utils/ArgumentParser.h"
#include "utils/Clock.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/PlatformUtils.h"
#include "utils/StringUtils.h"

#include <QApplication>
#include <QDir>
#include <QErrorMessage>
#include <climits>
#include <clocale>
#include <csignal>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace
{
std::string executablePath()
{
	char buf[PATH_MAX];
	// readlink adds no terminating zero, so the string is built from the returned length; a
	// failure (-1) gives an empty string, which makes the caller ask Qt for the path.
	const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

int failWithBox(const std::string& message)
{
	std::cerr << message << std::endl;
	QErrorMessage box(nullptr);
	box.setModal(true);
	box.showMessage(QString::fromUtf8(message.c_str()));
	QtUtils::runDialog(box);
	return 1;
}
} // namespace

std::string resourcesDirForExecutable(const std::string& exe_path)
{
	std::vector<std::string> dirs;
	FileUtils::getDirectoriesFromPath(FileUtils::getDirectory(exe_path), dirs);
	dirs.push_back("Resources");
	return StringUtils::join(dirs, "/");
}

std::string absolutePathFrom(const std::string& start_dir, const std::string& path)
{
	if(path.empty() || QDir::isAbsolutePath(QtUtils::toQString(path)))
		return path;
	// cleanPath folds ".." and "." away: "../s.xml" from "/home/u" becomes "/home/s.xml".
	return QtUtils::toTavString(
	    QDir::cleanPath(QDir(QtUtils::toQString(start_dir)).absoluteFilePath(QtUtils::toQString(path))));
}

std::vector<std::string> absolutePathArgs(const std::string& start_dir, std::vector<std::string> args)
{
	// Each option with file values: how many values it takes and which of them are files.
	static const struct
	{
		const char* name;
		unsigned int num_values;
		unsigned int num_leading_paths;
	} path_options[] = {{"-o", 1, 1},       {"-tvio", 1, 1},          {"-uexro", 1, 1}, {"-texro", 1, 1},
	                    {"-r", 1, 1},       {"--dumpmetadata", 1, 1}, {"--diff", 4, 3}, {"--pack", 2, 2},
	                    {"--unpack", 2, 2}, {"--tonemap", 3, 3}};
	for(size_t i = 1; i < args.size(); ++i)
		for(const auto& o : path_options)
			if(args[i] == o.name)
			{
				for(unsigned int k = 1; k <= o.num_leading_paths && i + k < args.size(); ++k)
					args[i + k] = absolutePathFrom(start_dir, args[i + k]);
				// Steps over the option's values, so that a value spelled like an option is not
				// taken for one. With "--diff" at 1, entries 2 to 4 become absolute, 5 stays as
				// given, and the scan goes on at 6.
				i += o.num_values;
				break;
			}
	return args;
}

int runTavrinGui(int argc, char** argv)
{
	QApplication app(argc, argv);
	// Must follow the QApplication constructor, which on Unix sets the locale from the
	// environment; "C" keeps '.' as the decimal point in C number parsing and printing.
	std::setlocale(LC_ALL, "C");
	Clock::init();
	sigset_t sigpipe;
	sigemptyset(&sigpipe);
	sigaddset(&sigpipe, SIGPIPE);
	// With SIGPIPE blocked, writing to a closed connection fails with an error instead of ending
	// the process. Threads inherit the mask of the thread that creates them, so this comes before
	// the network layer and the windows.
	sigprocmask(SIG_BLOCK, &sigpipe, nullptr);
	installNetworkLayer();
	FatalErrorBox::install();
	GuiHooks::installNonInteractiveIfRequested();

	// Paths given on the command line name files relative to the folder the program was started in;
	// the working folder becomes the resources folder below.
	const QString start_dir = QDir::currentPath();
	std::string exe = executablePath();
	if(exe.empty())
		exe = QtUtils::toTavString(QCoreApplication::applicationFilePath());
	const std::string base_dir = resourcesDirForExecutable(exe);
	std::string appdata_dir;
	try
	{
		appdata_dir = PlatformUtils::getOrCreateAppDataDirectory(base_dir, "Tavrin Renderer");
	}
	catch(PlatformUtils::PlatformUtilsExcep& e)
	{
		return failWithBox(e.what());
	}
	QDir::setCurrent(QtUtils::toQString(base_dir));

	try
	{
		std::vector<std::string> args;
		for(const QString& a : QCoreApplication::arguments())
			args.push_back(QtUtils::toTavString(a));
		const ArgumentParser parser =
		    TopLevelDriver::parseArgs(absolutePathArgs(QtUtils::toTavString(start_dir), args));
		if(parser.isArgPresent("-n") && parser.getArgStringValue("-n", 0) == "s")
		{
			auto window = std::make_unique<SlaveGUI>(base_dir, appdata_dir, parser);
			window->show();
			window->raise();
			return QApplication::exec();
		}
		// Declared after app, so the window is destroyed before the QApplication, as Qt requires
		// of widgets.
		auto window = std::make_unique<MainWindow>(base_dir, appdata_dir, parser);
		window->setStartFolder(QtUtils::toTavString(start_dir));
		// A filter on the application object sees the events of every object in the main thread,
		// not just the window's own.
		app.installEventFilter(window.get());
		window->initialize();
		window->show();
		window->raise();
		if(!parser.getUnnamedArg().empty())
		{
			// absolutePathArgs leaves the unnamed argument as typed, so it is resolved here;
			// rendering starts only if the scene opened.
			if(window->openScene(absolutePathFrom(QtUtils::toTavString(start_dir), parser.getUnnamedArg())))
				window->startRendering("");
		}
		const int result = QApplication::exec();
		app.removeEventFilter(window.get());
		return result;
	}
	catch(ArgumentParserExcep& e)
	{
		return failWithBox(e.what());
	}
	catch(Tavrin::Exception& e)
	{
		return failWithBox(e.what());
	}
}
