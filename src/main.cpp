// Wires the program up: the application object, then the framework runs it.
#include "FingerApp.h"
#include "WinMain.h"

int main(int argc, char** argv) {
    CFingerApp theApp;
    return AfxWinMain(argc, argv, false);
}
