/*
 * Registers the shared Phong tables with GoogleTest, which takes ownership of the environment
 * object.
 */
#include "PhongTables.h"

#include <unistd.h>

namespace
{
testing::Environment* const phong_tables = testing::AddGlobalTestEnvironment(new PhongTablesEnvironment);
}
