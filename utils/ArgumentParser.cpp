/*
 * Walks an argument vector once against a syntax table, then answers typed lookups and allows
 * edits. The constructor fills two stores: parsed_args, one value list per option, which lookups,
 * edits and getArgs work on, and occurrences, which records each appearance of an option and
 * serves getAllStringValues. The typed getters go through getValue, which checks presence, index
 * and type, in that order, before it hands out a value.
 */
#include "utils/ArgumentParser.h"

#include "utils/StringUtils.h"

ArgumentParser::ParsedArg::ParsedArg()
    : double_val(-666.0)
    , int_val(-666)
    , type(ArgumentType_string)
{
}

std::string ArgumentParser::ParsedArg::toString() const
{
	switch(type)
	{
	case ArgumentType_string:
		return string_val;
	case ArgumentType_int:
		return intToString(int_val);
	case ArgumentType_double:
		return doubleToString(double_val, 5);
	}
	return "[ERROR]";
}

ArgumentParser::ArgumentParser(const std::vector<std::string>& args,
                               const std::map<std::string, std::vector<ArgumentType>>& syntax_)
    : syntax(syntax_)
{
	// Kept apart from unnamed_arg so that an empty first argument still counts as the unnamed one
	// and a second one is refused.
	bool unnamed_seen = false;
	for(size_t i = 1; i < args.size(); ++i)
	{
		// Bound to the option's own element, so it still names the option after i has moved on
		// over the values.
		const std::string& a = args[i];
		const auto option = syntax.find(a);
		if(option == syntax.end())
		{
			if(unnamed_seen)
				throw ArgumentParserExcep("Unknown option '" + a + "'");
			unnamed_arg = a;
			unnamed_seen = true;
			continue;
		}

		std::vector<ParsedArg>& values = parsed_args[a];
		// A repeated option starts afresh: for an option -n with one int, "-n 1 -n 2" leaves just
		// 2 here, while occurrences keeps both.
		values.clear();
		for(ArgumentType type : option->second)
		{
			// Takes the next token whatever it looks like, so a value may equal an option name.
			// Moving i also makes the outer loop skip the values.
			++i;
			if(i >= args.size())
				throw ArgumentParserExcep("Failed to find expected token following '" + a + "'");
			ParsedArg value;
			try
			{
				if(type == ArgumentType_string)
					value.string_val = args[i];
				else if(type == ArgumentType_int)
					value.int_val = stringToInt(args[i]);
				else if(type == ArgumentType_double)
					value.double_val = stringToDouble(args[i]);
			}
			catch(const StringUtilsExcep& e)
			{
				// Conversion errors are rethrown as the parser's own type, so callers need to
				// catch just one.
				throw ArgumentParserExcep(e.what());
			}
			value.type = type;
			values.push_back(value);
		}
		occurrences[a].push_back(values);
	}
}

std::vector<std::string> ArgumentParser::getAllStringValues(const std::string& name, unsigned int value_index) const
{
	// Occurrences without a string at value_index are skipped, so the result can be shorter than
	// the number of occurrences.
	std::vector<std::string> values;
	const auto it = occurrences.find(name);
	if(it != occurrences.end())
		for(const std::vector<ParsedArg>& occurrence : it->second)
			if(value_index < occurrence.size() && occurrence[value_index].type == ArgumentType_string)
				values.push_back(occurrence[value_index].string_val);
	return values;
}

ArgumentParser::~ArgumentParser() {}

// The reference points into parsed_args and dies when the option is removed or replaced; the
// public getters return copies.
const ArgumentParser::ParsedArg& ArgumentParser::getValue(const std::string& name, unsigned int value_index,
                                                          ArgumentType type) const
{
	const auto it = parsed_args.find(name);
	if(it == parsed_args.end())
		throw ArgumentParserExcep("arg with name '" + name + "' not present.");
	if(value_index >= it->second.size())
		throw ArgumentParserExcep("value_index out of bounds");
	const ParsedArg& value = it->second[value_index];
	if(value.type != type)
		throw ArgumentParserExcep("incorrect type");
	return value;
}

std::string ArgumentParser::getArgStringValue(const std::string& name, unsigned int value_index) const
{
	return getValue(name, value_index, ArgumentType_string).string_val;
}

int ArgumentParser::getArgIntValue(const std::string& name, unsigned int value_index) const
{
	return getValue(name, value_index, ArgumentType_int).int_val;
}

double ArgumentParser::getArgDoubleValue(const std::string& name, unsigned int value_index) const
{
	return getValue(name, value_index, ArgumentType_double).double_val;
}

void ArgumentParser::removeArg(const std::string& name)
{
	parsed_args.erase(name);
}

void ArgumentParser::setStringArg(const std::string& name, const std::string& value)
{
	ParsedArg arg;
	arg.string_val = value;
	arg.type = ArgumentType_string;
	// Replaces the whole value list: an option that had three values is left with this one.
	parsed_args[name] = std::vector<ParsedArg>(1, arg);
}

void ArgumentParser::appendToOrCreateArg(const std::string& name, const std::string& text)
{
	const auto it = parsed_args.find(name);
	if(it == parsed_args.end() || it->second.empty())
		setStringArg(name, text); // absent, or a flag that holds no value to extend
	else
		it->second[0].string_val += text;
}

std::vector<std::string> ArgumentParser::getArgs() const
{
	std::vector<std::string> args;
	if(!unnamed_arg.empty())
		args.push_back(unnamed_arg);
	for(const auto& option : parsed_args)
	{
		args.push_back(option.first);
		for(const ParsedArg& value : option.second)
			args.push_back(value.toString());
	}
	return args;
}

std::string ArgumentParser::getArgsAsString() const
{
	return StringUtils::join(getArgs(), " ");
}
