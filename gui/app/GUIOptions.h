// The main window's placement in the section "MainWindow" of
// "PLServerGUI.ini": loaded when made, saved when freed.
#pragma once

namespace tellar {

class GUIOptions {
public:
    GUIOptions();   // Load
    ~GUIOptions();  // Save
    GUIOptions(const GUIOptions&) = delete;
    GUIOptions& operator=(const GUIOptions&) = delete;

    void Load();
    void Save() const;

    int Top = 0;
    int Left = 0;
    int Height = 478;  // client height; negative: the window was maximized
    int Width = 760;   // client width; negative alike
    // Kept as read; nothing else uses it.
    static bool firstRun;
};

}  // namespace tellar
