/*
 * Hands the command line to feed_main, whose result becomes the exit status.
 */
#include "feed_entry.h"

int main(int argc, char** argv)
{
    return feed_main(argc, argv);
}
