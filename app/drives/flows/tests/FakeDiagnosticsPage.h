#pragma once

#include "app/drives/flows/HVDiagnosticsController.h"
#include "app/drives/flows/HVDiagnosticsPage.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QPalette>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QWidget>

// A diagnostics page in the test, as the settings page will be: real labels and kit buttons in a
// widget, its cancel and rest as the page does them, and every call the runner made, in order, as
// a line ("guidance <text> <tag>", "progress <test> <percent>", "cleanup <type>", ...). Calls off
// the main thread are counted apart: there must be none.
class FakeDiagnosticsPage final : public HVDiagnosticsPage {
public:
    FakeDiagnosticsPage()
    {
        for (QLabel *label : {&smartInfo, &quickInfo, &extendedInfo, &progressLabel})
            label->setParent(&widget);
        for (hvui::GradButton *button : {&quickButton, &extendedButton, &smartButton})
            button->setParent(&widget);
        cleanUpThreadedDriveTest(4);
        calls.clear();
    }

    void setGuidanceText(const QString &text) override { note(QStringLiteral("text %1").arg(text)); }
    void setGuidanceTextArgs(const QVariantList &args) override
    {
        note(QStringLiteral("guidance %1 %2").arg(args.value(0).toString()).arg(args.value(1).toInt()));
    }
    void setCancelShortTest(bool cancel) override { note(QStringLiteral("cancel short %1").arg(cancel)); }
    void setCancelLongTest(bool cancel) override { note(QStringLiteral("cancel long %1").arg(cancel)); }
    void doCancelShortTest(HVDiagnosticsController *runner) override { cancel(runner, "QUICK"); }
    void doCancelLongTest(HVDiagnosticsController *runner) override { cancel(runner, "COMPLETE"); }
    void cleanUpThreadedDriveTest(int type) override
    {
        note(QStringLiteral("cleanup %1").arg(type));
        // At rest: both test buttons titled for starting and enabled, the SMART button enabled,
        // the texts in the kit's grey.
        quickButton.setText(text("SETTINGS_BUTTON_QUICKDRIVETEST"));
        extendedButton.setText(text("SETTINGS_BUTTON_COMPLETEDRIVETEST"));
        for (hvui::GradButton *button : {&quickButton, &extendedButton, &smartButton})
            button->setFDisabledFlag(false);
        for (QLabel *label : {&smartInfo, &quickInfo, &extendedInfo}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, hvui::HVStaticMethods::gray70Color());
            label->setPalette(palette);
        }
    }
    void setupDeterminateProgressIndicatorForSettings() override { note(QStringLiteral("bar up")); }
    void setProgressForSettings(const QVariantMap &record) override
    {
        note(QStringLiteral("progress %1 %2").arg(record.value(QStringLiteral("test")).toInt())
                 .arg(record.value(QStringLiteral("progress")).toInt()));
    }
    void takeDownSettingsProgressIndicator() override { note(QStringLiteral("bar down")); }
    QString targetSerialNumber() const override { return target; }

    QLabel *fDiagnosticsSMARTTestInfoTF() const override { return &smartInfo; }
    QLabel *fDiagnosticsQuickTestInfoTF() const override { return &quickInfo; }
    QLabel *fDiagnosticsExtendedTestInfoTF() const override { return &extendedInfo; }
    hvui::GradButton *fDiagnosticsTestDriveQuickButton() const override { return &quickButton; }
    hvui::GradButton *fDiagnosticsTestDriveExtendedButton() const override { return &extendedButton; }
    hvui::GradButton *fDiagnosticsSmartStatusButton() const override { return &smartButton; }
    QLabel *fDiagnosticsProgressLabelTF() const override { return &progressLabel; }

    static QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }
    // The lines of the calls whose line starts with prefix.
    QStringList callsStartingWith(const QString &prefix) const { return calls.filter(QRegularExpression(QLatin1Char('^') + prefix)); }
    // The state of the page's controls: the two test buttons' titles and whether each of the
    // three is enabled ("Quick Test+ Complete Test+ smart+").
    QString controls() const
    {
        const auto sign = [](const hvui::GradButton &b) { return b.fDisabledFlag() ? QStringLiteral("-") : QStringLiteral("+"); };
        return QStringLiteral("%1%2 %3%4 smart%5")
            .arg(quickButton.text(), sign(quickButton), extendedButton.text(), sign(extendedButton), sign(smartButton));
    }
    static QColor color(const QLabel &label) { return label.palette().color(QPalette::WindowText); }

    QString target = QStringLiteral("HVSIM1");
    QStringList calls;
    int offMainThread = 0;

    QWidget widget;
    mutable QLabel smartInfo, quickInfo, extendedInfo, progressLabel;
    mutable hvui::GradButton quickButton, extendedButton, smartButton;

private:
    void note(const QString &line)
    {
        if (QThread::currentThread() != widget.thread())
            ++offMainThread;
        calls.append(line);
    }
    void cancel(HVDiagnosticsController *runner, const char *kind)
    {
        note(QStringLiteral("page cancel"));
        runner->doDiagnosticsAbortTest();
        setGuidanceTextArgs({text(QStringLiteral("SETTINGS_NOTIFICATION_%1DRIVETESTCANCELED").arg(QLatin1String(kind)).toLatin1().constData()),
                             HVDiagnosticsController::kResultTag});
        cleanUpThreadedDriveTest(4);
    }
};
