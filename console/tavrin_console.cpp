// Console program. Rendering arrives with the render driver; until then only "-v" works.
#include "render/TavrinVersion.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
	if(argc == 2 && std::strcmp(argv[1], "-v") == 0)
	{
		std::cout << tavrinVersionDescription() << std::endl;
		return 0;
	}
	std::cout << tavrinVersionDescription() << std::endl;
	std::cerr << "Rendering is not available in this build yet; only '-v' is supported." << std::endl;
	return 1;
}
