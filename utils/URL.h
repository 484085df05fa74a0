#pragma once

#include <string>

// A web address split into its host (possibly with a port) and its file part, which starts with a separator.
// Both '/' and '\\' are separators.
class URL
{
public:
	// Parses host and path; an optional "http://" prefix is removed.
	explicit URL(const std::string& url);
	URL(const std::string& host, const std::string& file);

	const std::string& getHost() const { return host; }
	const std::string& getFile() const { return file; }
	std::string getURL() const { return host + file; }

	// The text after the last separator of the file part.
	std::string getNoDirFilename() const;
	// The file part up to and including its last separator.
	URL getDir() const;
	// The directory above getDir(); the root stays the root.
	URL getOneDirUp() const;
	// Whether the file part contains a '.' anywhere.
	bool hasAnyFileTypeExtension() const;

	bool operator==(const URL& other) const { return host == other.host && file == other.file; }
	bool operator<(const URL& other) const { return getURL() < other.getURL(); }

	// Position of the first separator, or -1.
	static int getFirstSlashPos(const std::string& s);
	static bool beginsWithSlash(std::string s);

private:
	std::string host;
	std::string file;
};
