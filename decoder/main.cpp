/*
 * Hands the arguments to grab_main and returns its exit code.
 */
#include "grab_run.h"

int main(int argc, char** argv)
{
    return grab_main(argc, argv);
}
