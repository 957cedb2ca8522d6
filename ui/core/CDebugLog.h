#pragma once
// "Vantle debugging logs": writes one of the debug reports into the data
// folder and says where it is, or that it could not be written and why. Two
// choices exist without a report ("Clock disable", "Event time"): the box says
// they write no file.
#include <QDialog>
#include <string>

class QComboBox;

class CDebugLog : public QDialog
{
    Q_OBJECT
public:
    // One choice of the list: its text, its file and its writer (null for the
    // choices that write nothing). A writer returns false with errno set when
    // the file could not be written.
    struct Report
    {
        const char* choice;
        const char* file;
        bool (*write)(const char* path);
    };
    static constexpr int kReportCount = 10;
    static const Report kReports[kReportCount];

    explicit CDebugLog(QWidget* parent = nullptr);

    QComboBox* Choices() const { return m_choices; }
    // The path of a report file in the data folder.
    static std::string ReportPath(const char* file);

    void accept() override;

private:
    QComboBox* m_choices = nullptr;  // 2407
};
