#pragma once

#include <cstdio>
#include <lib3ds/chunk.h>
#include <unistd.h>

// How deep lib3ds's static chunk trace string is: the blanks its dump prints before a line, read through a pipe
// in place of standard output. lib3ds adds two at each chunk it enters and takes them off when it leaves the
// chunk; a read that gives up inside a chunk leaves them, and the 128-byte string overflows some loads later.
// -1 when no pipe could be made.
inline int lib3dsTraceDepth()
{
	int fds[2];
	if(pipe(fds) != 0)
		return -1;
	std::fflush(stdout);
	const int saved = dup(1);
	dup2(fds[1], 1);
	lib3ds_chunk_enable_dump(LIB3DS_TRUE, LIB3DS_FALSE);
	lib3ds_chunk_dump_info("#");
	lib3ds_chunk_enable_dump(LIB3DS_FALSE, LIB3DS_FALSE);
	std::fflush(stdout);
	dup2(saved, 1);
	close(saved);
	close(fds[1]);
	char line[256];
	const ssize_t n = read(fds[0], line, sizeof(line));
	close(fds[0]);
	int depth = 0;
	while(depth < n && line[depth] == ' ')
		++depth;
	return depth;
}
