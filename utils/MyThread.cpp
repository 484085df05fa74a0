#include "utils/MyThread.h"

#include <atomic>
#include <cstring>
#include <string>

namespace
{
std::atomic<MyThread::CreateThreadFunc> create_thread_func{&pthread_create};
}

MyThread::MyThread()
    : thread_handle()
    , has_handle(false)
    , autodelete(false)
{
}

MyThread::~MyThread() {}

void* MyThread::threadFunction(void* arg)
{
	MyThread* t = static_cast<MyThread*>(arg);
	t->run();
	if(t->autodelete)
		delete t;
	return nullptr;
}

void MyThread::launch(bool autodelete_)
{
	autodelete = autodelete_;

	pthread_attr_t attr;
	pthread_attr_init(&attr);
	// Nobody joins an auto-delete thread, so let the platform reclaim it when it ends.
	if(autodelete)
		pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
	pthread_t handle;
	const int result = create_thread_func.load()(&handle, &attr, &MyThread::threadFunction, this);
	pthread_attr_destroy(&attr);
	if(result != 0)
		throw MyThreadExcep("Thread creation failed: " + std::string(strerror(result)));

	// With auto-delete the object may already be gone here, so nothing more is stored in it.
	if(!autodelete_)
	{
		thread_handle = handle;
		has_handle = true;
	}
}

void MyThread::join()
{
	if(has_handle)
	{
		pthread_join(thread_handle, nullptr);
		has_handle = false;
	}
}

void MyThread::setPriority(Priority)
{
	throw MyThreadExcep("Can't change thread priority after creation on Linux or OS X");
}

void MyThread::setCreateThreadFuncForTesting(CreateThreadFunc f)
{
	create_thread_func.store(f ? f : &pthread_create);
}
