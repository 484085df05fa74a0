#pragma once

#include <map>
#include <string>
#include <type_traits>

class NameMapExcep
{
public:
	explicit NameMapExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// A map from names (ordered byte-wise) to values whose misses are errors.
template <class T>
class NameMap
{
public:
	typedef typename std::map<std::string, T>::const_iterator const_iterator;

	// Stores the value under the name, replacing (assigning over) an existing one.
	void insert(const std::string& name, const T& value) { map.insert_or_assign(name, value); }

	bool isInserted(const std::string& name) const { return map.find(name) != map.end(); }

	// Throws NameMapExcep "key '<name>' not found" when the name is absent.
	T& getValue(const std::string& name)
	{
		typename std::map<std::string, T>::iterator it = map.find(name);
		if(it == map.end())
			throw NameMapExcep("key '" + name + "' not found");
		return it->second;
	}
	const T& getValue(const std::string& name) const { return const_cast<NameMap*>(this)->getValue(name); }

	// For pointer values: deletes every non-null value, in name order, then empties the map.
	void removeAndDeleteAll() requires std::is_pointer_v<T>
	{
		for(typename std::map<std::string, T>::iterator it = map.begin(); it != map.end(); ++it)
			delete it->second;
		map.clear();
	}

	size_t size() const { return map.size(); }
	const_iterator begin() const { return map.begin(); }
	const_iterator end() const { return map.end(); }

private:
	std::map<std::string, T> map;
};
