/*
 * Hands the command line to tool_main and exits with its result.
 */
#include "cli/tool.h"

int main(int argc, char **argv)
{
    return tessapint::tool_main(argc, argv);
}
