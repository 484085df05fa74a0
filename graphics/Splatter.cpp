/*
 * Holds only the static speedTest, which touches no samples or layers.
 */
#include "graphics/Splatter.h"

#include "utils/MTwister.h"

void Splatter::speedTest()
{
	MTwister rng(1);
	(void)rng;
}
