/*
 * Hands the command line on and returns the exit code.
 */
#include "qt/renderer/TavrinGuiMain.h"

int main(int argc, char** argv)
{
	return runTavrinGui(argc, argv);
}
