#include "console/ConsoleLoggingMessageSink.h"

#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "utils/ConPrint.h"
#include "utils/Lock.h"

#include <iostream>
#include <memory>
#include <string>

ConsoleLoggingMessageSink::ConsoleLoggingMessageSink(std::ostream& log_)
    : log(&log_)
{
}

void ConsoleLoggingMessageSink::handleMessage(ThreadMessage* msg)
{
	const std::unique_ptr<ThreadMessage> owned(msg);
	if(!msg)
		return;
	if(const LogMessage* m = dynamic_cast<const LogMessage*>(msg))
	{
		Lock lock(mutex);
		{
			// The terminal is shared with conPrint: keep whole texts apart from its lines. Flushed, so
			// that a pipe or a file (a log being followed, a supervising process) gets each text at once.
			Lock print_lock(getPrintMutex());
			std::cout << m->text << std::flush;
		}
		*log << m->text << std::flush;
	}
	else if(const ErrorMessage* m = dynamic_cast<const ErrorMessage*>(msg))
	{
		// An error is a line of its own: what follows it on the terminal or in the log starts a new line.
		const std::string line = m->text.empty() || m->text.back() != '\n' ? m->text + "\n" : m->text;
		Lock lock(mutex);
		{
			Lock print_lock(getPrintMutex());
			std::cerr << line << std::flush;
		}
		*log << line << std::flush;
	}
}
