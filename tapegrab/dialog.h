// tapegrab's dialog, when the command line names no recording: the file
// name, confirmed, the diagnostics choice and the description.
#pragma once

// Asks until a recording opens; ends the program when the dialog is terminated.
void run_dialog();
