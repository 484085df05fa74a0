#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// How long a test waits for a program's event (a line, its exit) before it takes it for a hang: only a faulty
// program waits this long, and a loaded machine may take many seconds for what an idle one does at once.
constexpr double kProgramHangSeconds = 300.0;

// What a finished program left: exit status (-1 when it did not exit normally) and its two streams.
struct ProgramResult
{
	int status = -1;
	std::string out;
	std::string err;
};

inline std::string readWholeFile(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

// Starts the program with the arguments (no shell), standard input closed and the environment
// variables set (each "NAME=value"); its streams go to the two files. Returns its process id.
inline pid_t startProgram(const std::string& exe, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env, const std::string& out_path,
                          const std::string& err_path)
{
	const pid_t pid = fork();
	if(pid < 0)
		throw std::runtime_error("fork failed");
	if(pid == 0)
	{
		const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int in = open("/dev/null", O_RDONLY);
		if(out < 0 || err < 0 || in < 0)
			_exit(127);
		dup2(out, 1);
		dup2(err, 2);
		dup2(in, 0);
		for(const auto& [name, value] : env)
			setenv(name.c_str(), value.c_str(), 1);
		std::vector<char*> argv;
		argv.push_back(const_cast<char*>(exe.c_str()));
		for(const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		execv(exe.c_str(), argv.data());
		_exit(127);
	}
	return pid;
}

// Waits for a started program and collects what it left.
inline ProgramResult finishProgram(pid_t pid, const std::string& out_path, const std::string& err_path)
{
	int wstatus = 0;
	waitpid(pid, &wstatus, 0);
	ProgramResult r;
	r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
	r.out = readWholeFile(out_path);
	r.err = readWholeFile(err_path);
	return r;
}

// Runs the program to its end as startProgram does, the streams going through files in scratch_dir.
inline ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& scratch_dir)
{
	const std::string out_path = scratch_dir + "/stdout.txt";
	const std::string err_path = scratch_dir + "/stderr.txt";
	return finishProgram(startProgram(exe, args, env, out_path, err_path), out_path, err_path);
}

// As runProgram, but a program that has not ended after kProgramHangSeconds (one blocked for ever) is killed and
// its status is -1.
inline ProgramResult runProgramBounded(const std::string& exe, const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env,
                                       const std::string& scratch_dir)
{
	const std::string out_path = scratch_dir + "/stdout.txt";
	const std::string err_path = scratch_dir + "/stderr.txt";
	const pid_t pid = startProgram(exe, args, env, out_path, err_path);
	int wstatus = 0;
	bool ended = false;
	for(int i = 0; i < (int)(kProgramHangSeconds * 20) && !ended; ++i)
	{
		ended = waitpid(pid, &wstatus, WNOHANG) == pid;
		if(!ended)
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	if(!ended)
	{
		kill(pid, SIGKILL);
		waitpid(pid, &wstatus, 0);
	}
	ProgramResult r;
	r.status = ended && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
	r.out = readWholeFile(out_path);
	r.err = readWholeFile(err_path);
	return r;
}
