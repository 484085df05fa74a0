#pragma once

#include <string>

// The micro-structure simulation behind the "--gen", "--gengraphs" and "--build_brdf" options: its operations
// do nothing in this build.
class MicroStructureSim
{
public:
	explicit MicroStructureSim(const std::string&) {}
	void run() {}
	void genGraphs(const std::string&) {}
	void buildBRDFFromCapturedData(const std::string&) {}

private:
	std::string path;
};
