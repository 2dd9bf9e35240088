// The executable: runs the application from the documents compiled into it.
#include "app/startup/run.h"

int main() { vanu::run(); }
