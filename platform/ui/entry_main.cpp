// The program's entry point: the framework runs the application object.
#include "platform/ui/app.h"

int main(int argc, char** argv) { return tamsel::RunApplication(argc, argv); }
