#pragma once

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs f in a forked child and returns the text it returned, or "<hung>" when the child had not ended by itself
// after seconds (it is then killed), or "<crashed>" when it ended without returning. For calls that may block
// for ever, such as opening a FIFO for reading.
inline std::string runInBoundedChild(const std::function<std::string()>& f, double seconds)
{
	int fds[2];
	if(pipe(fds) != 0)
		return "<pipe failed>";
	const pid_t pid = fork();
	if(pid < 0)
		return "<fork failed>";
	if(pid == 0)
	{
		close(fds[0]);
		const std::string text = f();
		(void)!write(fds[1], text.data(), text.size());
		_exit(0);
	}
	close(fds[1]);
	int wstatus = 0;
	bool ended = false;
	for(double waited = 0; waited < seconds && !ended; waited += 0.02)
	{
		ended = waitpid(pid, &wstatus, WNOHANG) == pid;
		if(!ended)
			usleep(20000);
	}
	if(!ended)
	{
		kill(pid, SIGKILL);
		waitpid(pid, &wstatus, 0);
		close(fds[0]);
		return "<hung>";
	}
	std::string text;
	char buf[512];
	for(ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
		text.append(buf, (size_t)n);
	close(fds[0]);
	return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 ? text : "<crashed>";
}

// In a child: lets its address space grow by at most bytes beyond what it maps now, so that an allocation
// of more fails there with std::bad_alloc.
inline void limitAddressSpaceGrowth(rlim_t bytes)
{
	rlimit lim;
	getrlimit(RLIMIT_AS, &lim);
	std::ifstream status("/proc/self/status");
	std::string line;
	while(std::getline(status, line))
		if(line.rfind("VmSize:", 0) == 0)
			lim.rlim_cur = (rlim_t)std::atol(line.c_str() + 7) * 1024 + bytes;
	setrlimit(RLIMIT_AS, &lim);
}
