#pragma once

#include <map>
#include <string>
#include <vector>

class ArgumentParserExcep
{
public:
	explicit ArgumentParserExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// A command line parsed against a syntax table: for each option name, the types of the
// values that follow it (none for a flag). The first argument that names no option is
// the unnamed argument; a second such argument is an error. args[0] is never examined.
// A value type: copies are independent.
class ArgumentParser
{
public:
	enum ArgumentType : int
	{
		ArgumentType_string = 0,
		ArgumentType_int = 1,
		ArgumentType_double = 2
	};

	// One option value; the number fields not holding the value keep -666.
	class ParsedArg
	{
	public:
		ParsedArg();
		std::string toString() const;

		std::string string_val;
		double double_val;
		int int_val;
		ArgumentType type;
	};

	// Throws ArgumentParserExcep on a bad command line.
	ArgumentParser(const std::vector<std::string>& args,
	               const std::map<std::string, std::vector<ArgumentType>>& syntax);
	~ArgumentParser();

	bool isArgPresent(const std::string& name) const { return parsed_args.find(name) != parsed_args.end(); }
	const std::string& getUnnamedArg() const { return unnamed_arg; }

	// Value number value_index of every occurrence of a string option on the command line, in order (a
	// repeated option otherwise keeps its last occurrence); empty when absent. Later edits are not included.
	std::vector<std::string> getAllStringValues(const std::string& name, unsigned int value_index = 0) const;

	// Value number value_index of the option, of exactly that type; ArgumentParserExcep otherwise.
	std::string getArgStringValue(const std::string& name, unsigned int value_index = 0) const;
	int getArgIntValue(const std::string& name, unsigned int value_index = 0) const;
	double getArgDoubleValue(const std::string& name, unsigned int value_index = 0) const;

	// Editing a parsed command line.
	void removeArg(const std::string& name);
	void setStringArg(const std::string& name, const std::string& value);
	// Appends text to the string of the option's first value; creates the option (or its
	// first value, for a flag) with text as its one string value when missing.
	void appendToOrCreateArg(const std::string& name, const std::string& text);

	// The command line without the program name: the unnamed argument when not empty,
	// then each option in name order followed by its values as text.
	std::vector<std::string> getArgs() const;
	std::string getArgsAsString() const;

private:
	const ParsedArg& getValue(const std::string& name, unsigned int value_index, ArgumentType type) const;

	std::map<std::string, std::vector<ArgumentType>> syntax;
	std::map<std::string, std::vector<ParsedArg>> parsed_args;
	std::map<std::string, std::vector<std::vector<ParsedArg>>> occurrences; // every occurrence, in order
	std::string unnamed_arg;
};
