#pragma once
// One QApplication for a test program (widgets need it; offscreen in the test environment).

class QApplication;
QApplication *testApp();
