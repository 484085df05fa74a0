#pragma once

#include <memory>

// Base of a process-wide object. Its creator sets Singleton<T>::instance to a new T at start-up; users read
// instance (null when the object is absent); the owner deletes it through the virtual destructor and sets
// instance back to null at shutdown.
template <class T>
class Singleton
{
public:
	Singleton() = default;
	Singleton(const Singleton&) = delete;
	Singleton& operator=(const Singleton&) = delete;
	virtual ~Singleton() {}

	// Hands the process's object over to instance (an earlier one is deleted first).
	static void install(std::unique_ptr<T> object)
	{
		destroy();
		instance = object.release();
	}
	// Deletes the process's object and sets instance back to null.
	static void destroy()
	{
		delete instance;
		instance = nullptr;
	}

	inline static T* instance = nullptr;
};
