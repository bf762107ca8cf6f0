// quillet and quilletfos: the same program over the UART and the FOSSIL door back end.
#include "main/run.h"

int main(int argc, char** argv) { return RunQuillet(argc, argv); }
