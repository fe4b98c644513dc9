/*
 * Program entry point; it hands the arguments to runOrvex and returns its exit code.
 */
#include "app/orvexstartup.h"

int main(int argc, char *argv[])
{
    return runOrvex(argc, argv);
}
