/*
 * Holds the inbox mutex for the whole drain, so the unlocked calls are valid and no message
 * arrives midway.
 */
#include "utils/ThreadShouldAbortCallback.h"

#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"

bool ThreadShouldAbortCallback::shouldAbort()
{
	bool kill = false;
	Lock lock(inbox->getMutex());
	ThreadMessage* msg = nullptr;
	while(!inbox->unlockedEmpty())
	{
		inbox->unlockedDequeue(msg);
		if(msg)
		{
			if(dynamic_cast<KillThreadMessage*>(msg))
				kill = true;
			delete msg;
		}
	}
	return kill;
}
