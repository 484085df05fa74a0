#pragma once

// Polled by blocking socket operations: shouldAbort returns true when the operation must stop at once.
class SocketShouldAbortCallback
{
public:
	virtual ~SocketShouldAbortCallback() {}

	virtual bool shouldAbort() = 0;
};
