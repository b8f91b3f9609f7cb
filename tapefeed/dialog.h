// tapefeed's dialog, when the command line names no image: the image, the
// COM port (or a serial device), the confirmation.
#pragma once

// Asks until an image opens; ends the program when the dialog is terminated.
void run_dialog();
