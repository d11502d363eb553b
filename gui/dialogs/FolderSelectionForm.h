// The remote folder selection dialog: every path the program sends names a
// folder or file on the engine's computer, so the pages pick them here. It
// browses the engine machine one level at a time with GET_FOLDER_LIST, shows
// the files of a folder when a file is wanted, and asks the engine with
// GET_FOLDER_LIST_NO_DEFAULT whether the chosen path exists and is allowed for
// the administrator before it hands the path back.
//
// The tree's roots are "/" and the administrator's own folders (its
// "Paths"); the buttons above the tree jump to them. An empty folder that
// can be read is a valid choice.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tellar {

class AdminClient;

class TFolderSelectionForm : public QDialog {
    Q_OBJECT
public:
    // resultText receives the chosen path through OK and the empty text
    // through Cancel; it is left untouched when the dialog closes otherwise
    // (a lost connection).
    TFolderSelectionForm(QWidget* owner, AdminClient& client, bool allowNewFile, bool fileMode, QString& resultText);
    ~TFolderSelectionForm() override;

    // The node of a path (one trailing "/" ignored), made with its missing
    // ancestors when it is not in the tree yet.
    QTreeWidgetItem* FindOrAddFolderNode(const QString& path);
    static void ShowError(const QString& text);
    void AddFileItem(const QString& name);
    // The path a node stands for.
    static QString NodePath(const QTreeWidgetItem* node);

    void GoBitBtnClick();
    void RootButtonClick(const QString& root);
    void OkBitBtnClick();
    void CancelBitBtnClick();
    void HelpBitBtnClick();
    // Browses the selected node.
    void TreeViewChange();
    // Reads the roots and opens at the last confirmed folder (run once, just
    // after the dialog is first shown).
    void Start();

    // The folder last confirmed with OK in any dialog; "/" at first.
    static QString lastRemoteFolder;

    QLineEdit* FolderPathEdit;
    QPushButton* GoBitBtn;
    QWidget* RootsPanel;
    QList<QPushButton*> RootButtons;
    QTreeWidget* TreeView;
    QWidget* FilePanel;
    QListWidget* ListView;
    QWidget* NewFilePanel;
    QLineEdit* FileNameEdit;
    QWidget* ButtonPanel;
    QPushButton* OkBitBtn;
    QPushButton* CancelBitBtn;
    QPushButton* HelpBitBtn;

    // The roots of the tree: "/" and the administrator's folders.
    const QStringList& Roots() const { return roots_; }
    bool ConnectionWasLost() const { return connectionLost_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadRoots();
    void AddRootButton(const QString& root);
    bool IsRoot(const QString& path) const;
    // A request failed: the dialog and the main window close as after a lost
    // connection.
    void LoseConnection();

    AdminClient& client_;
    QString* result_;
    bool fileMode_;
    bool allowNewFile_;
    bool shown_ = false;
    bool browsing_ = false;
    bool connectionLost_ = false;
    QStringList roots_;
};

// Opens the dialog modally, owned by the application and registered as the
// program's open folder dialog (the poll waits meanwhile), and returns the
// chosen path: empty after Cancel or a lost connection. Callers use a
// non-empty result; "/" is a folder like any other.
QString SelectRemotePath(AdminClient& client, bool allowNewFile, bool fileMode);

}  // namespace tellar
