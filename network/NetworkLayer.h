#pragma once

// Installs the network layer's factories in the render layer (the slave driver for "-n s" and the
// network manager client of the stand-alone and master drivers). Called once by a program's main
// before the render core runs.
void installNetworkLayer();
