#pragma once

#include <string>

// The exception of MyStream and its implementations: one message string.
class MyStreamExcep
{
public:
	explicit MyStreamExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// An abstract stream of typed items. Implementations fix the byte encoding and report
// a failed read with MyStreamExcep.
class MyStream
{
public:
	virtual ~MyStream() {}

	virtual void write(char x) = 0;
	virtual void write(unsigned short x) = 0;
	virtual void write(int x) = 0;
	virtual void write(float x) = 0;
	virtual void write(const std::string& s) = 0;
	virtual void write(const void* data, int n) = 0;

	virtual void readTo(char& x) = 0;
	virtual void readTo(unsigned short& x) = 0;
	virtual void readTo(float& x) = 0;
	virtual void readTo(int& x) = 0;
	virtual void readTo(std::string& s, int max_length) = 0;
	virtual void readTo(void* buffer, int n) = 0;
};
