// The settings dialog and the About box as a user meets them: what they show,
// what OK, Cancel, Escape and the close box give back, the "..." chooser, and
// the settings command around the dialog (the health timer stopped while it
// is open, the values stored at OK only).
#include "CAboutDlg.h"
#include "CMainFrame.h"
#include "COrventoApp.h"
#include "CSettingDlg.h"
#include "OrventoResources.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const int kDeadlineMs = 60000;

// Runs `act` once on the first modal dialog of that type that shows, from
// the dialog's own event loop.
template <typename Dialog>
void whenShown(std::function<void(Dialog *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
        // A failed check inside leaves the dialog open: end it, so the case
        // reports instead of hanging.
        if (QTest::currentTestFailed() && dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}

// Chooses `file` in the chooser and accepts, again until the chooser has
// closed: it lists its folder on a thread of its own, and a listing that
// comes in between can take the chosen name off again, when accepting only
// opens the folder. A chooser still open at the deadline is cancelled, so
// the case fails instead of hanging.
void chooseUntilClosed(QFileDialog *chooser, const QString &file)
{
    QElapsedTimer waited;
    waited.start();
    while (chooser->isVisible() && waited.elapsed() < kDeadlineMs) {
        chooser->selectFile(file);
        // The chooser leaves its file name field alone while that has the
        // focus (which comes when the window manager activates the window):
        // the name goes there as a user types it.
        if (auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(file);
        QMetaObject::invokeMethod(chooser, "accept");
        if (chooser->isVisible())
            QTest::qWait(50);
    }
    if (chooser->isVisible()) {
        chooser->reject();
        QFAIL("the chooser did not take the chosen file");
    }
}

QPushButton *button(QWidget *dialog, const QString &text)
{
    for (auto *candidate : dialog->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

QCheckBox *checkBox(QWidget *dialog, const char *start)
{
    for (auto *candidate : dialog->findChildren<QCheckBox *>())
        if (candidate->text().startsWith(QLatin1String(start)))
            return candidate;
    return nullptr;
}

// How a dialog is ended.
enum Ending { OkButton, EnterKey, CancelButton, EscapeKey, CloseBox };

void end(QWidget *dialog, Ending ending)
{
    switch (ending) {
    case OkButton:
        QTest::mouseClick(button(dialog, QStringLiteral("OK")), Qt::LeftButton);
        break;
    case EnterKey:
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
        break;
    case CancelButton:
        QTest::mouseClick(button(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        break;
    case EscapeKey:
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        break;
    case CloseBox:
        dialog->close();
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        AfxSetResourceHandle(OrventoResourceModule());
        // A dialog that a case leaves open (a message box no one answers)
        // would hold the case for good: at the deadline it fails and every
        // dialog is cancelled, so the next case runs.
        m_stuck.setSingleShot(true);
        m_stuck.setInterval(2 * kDeadlineMs);
        m_stuck.callOnTimeout([] {
            QTest::qFail("a dialog stayed open", __FILE__, __LINE__);
            while (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
    }

    void init() { m_stuck.start(); }

    void cleanup() { m_stuck.stop(); }

    void settingsDialog_data()
    {
        QTest::addColumn<bool>("autorun");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("result");

        QTest::newRow("OK unchanged, off off") << false << false << false << OkButton << int(IDOK);
        QTest::newRow("OK unchanged, on off") << true << false << false << OkButton << int(IDOK);
        QTest::newRow("OK unchanged, off on") << false << true << false << OkButton << int(IDOK);
        QTest::newRow("OK toggled") << true << false << true << OkButton << int(IDOK);
        QTest::newRow("Enter toggled") << false << true << true << EnterKey << int(IDOK);
        QTest::newRow("Cancel toggled") << true << true << true << CancelButton << int(IDCANCEL);
        QTest::newRow("Escape toggled") << false << false << true << EscapeKey << int(IDCANCEL);
        QTest::newRow("close box toggled") << true << false << true << CloseBox << int(IDCANCEL);
    }

    void settingsDialog()
    {
        QFETCH(bool, autorun);
        QFETCH(bool, restart);
        QFETCH(bool, toggle);
        QFETCH(Ending, ending);
        QFETCH(int, result);

        const QString path = QStringLiteral("/a/very/long/folder/name/that/does/not/fit/in/the/field/at/all/")
                             + QString(120, QLatin1Char('x')) + QStringLiteral("/Pavilo");
        CSettingDlg dialog;
        dialog.m_path = CString(path.toStdWString());
        dialog.m_autorun = autorun;
        dialog.m_restart = restart;
        bool checked = false;
        whenShown<QDialog>([&](QDialog *shown) {
            QCOMPARE(shown->windowTitle(), QStringLiteral("Pavilo Monitor Config"));
            auto *edit = shown->findChild<QLineEdit *>();
            QVERIFY(edit);
            QCOMPARE(edit->text(), path);
            // The path field takes the focus and no typing.
            QCOMPARE(shown->focusWidget(), static_cast<QWidget *>(edit));
            QVERIFY(edit->isReadOnly());
            QTest::keyClicks(edit, QStringLiteral("typed"));
            QCOMPARE(edit->text(), path);
            QCheckBox *autorunBox = checkBox(shown, "Autorun Pavilo monitor on system logon");
            QCheckBox *restartBox = checkBox(shown, "Restart Pavilo application every night (04:00:00)");
            QVERIFY(autorunBox && restartBox);
            QCOMPARE(autorunBox->isChecked(), autorun);
            QCOMPARE(restartBox->isChecked(), restart);
            if (toggle) {
                QTest::mouseClick(autorunBox, Qt::LeftButton, {}, QPoint(4, autorunBox->height() / 2));
                QTest::mouseClick(restartBox, Qt::LeftButton, {}, QPoint(4, restartBox->height() / 2));
                QCOMPARE(autorunBox->isChecked(), !autorun);
                QCOMPARE(restartBox->isChecked(), !restart);
            }
            checked = true;
            end(shown, ending);
        });
        QCOMPARE(int(dialog.DoModal()), result);
        QVERIFY(checked);
        QCOMPARE(QString::fromStdWString(dialog.m_path.str()), path);
        const bool changed = toggle && result == IDOK;
        QCOMPARE(dialog.m_autorun, changed ? !autorun : autorun);
        QCOMPARE(dialog.m_restart, changed ? !restart : restart);
        // The control objects are free again once the dialog is gone.
        QVERIFY(!dialog.m_pathEdit.m_hWnd);
    }

    // A path that this system cannot take (as the chooser could give one)
    // is refused at OK with a message, and the dialog stays open; one past
    // the old 260 characters is taken.
    void pathLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("taken");
        QTest::newRow("300 characters") << 300 << true;
        QTest::newRow("5000 characters") << 5000 << false;
    }

    void pathLength()
    {
        QFETCH(int, length);
        QFETCH(bool, taken);
        const QString chosen = QStringLiteral("/opt/") + QString(length - 12, QLatin1Char('k')) + QStringLiteral("/Pavilo");
        CSettingDlg dialog;
        dialog.m_path = L"/opt/kiosk/Pavilo";
        QString message;
        bool openAfterOk = false;
        whenShown<QDialog>([&](QDialog *shown) {
            auto *edit = shown->findChild<QLineEdit *>();
            QVERIFY(edit);
            // What the chooser does with the file chosen.
            dialog.m_pathEdit.SetWindowText(CString(chosen.toStdWString()));
            QCOMPARE(edit->text(), chosen);
            whenShown<QMessageBox>([&](QMessageBox *box) {
                message = box->text();
                box->accept();
            });
            end(shown, OkButton);
            openAfterOk = shown->isVisible();
            if (openAfterOk)
                end(shown, CancelButton);
        });
        QCOMPARE(int(dialog.DoModal()), taken ? int(IDOK) : int(IDCANCEL));
        QCOMPARE(openAfterOk, !taken);
        QCOMPARE(message, taken ? QString() : QStringLiteral("The kiosk path is too long for this system."));
        QCOMPARE(QString::fromStdWString(dialog.m_path.str()), taken ? chosen : QStringLiteral("/opt/kiosk/Pavilo"));
    }

    // The controls in template order are the tab order, at their template
    // places in the dialog font's units.
    void settingsLayout()
    {
        CSettingDlg dialog;
        QStringList order;
        QSize size;
        QRect okRect;
        whenShown<QDialog>([&](QDialog *shown) {
            size = shown->size();
            okRect = button(shown, QStringLiteral("OK"))->geometry();
            QWidget *widget = shown->focusWidget();
            for (int i = 0; i < 6 && widget; ++i) {
                if (auto *b = qobject_cast<QAbstractButton *>(widget))
                    order << b->text();
                else
                    order << QString::fromLatin1(widget->metaObject()->className());
                widget = widget->nextInFocusChain();
                while (widget && widget->focusPolicy() == Qt::NoFocus)
                    widget = widget->nextInFocusChain();
            }
            shown->reject();
        });
        QCOMPARE(int(dialog.DoModal()), int(IDCANCEL));
        QCOMPARE(order, (QStringList{QStringLiteral("QLineEdit"), QStringLiteral("..."), QStringLiteral("OK"),
                                     QStringLiteral("Cancel"), QStringLiteral("Autorun Pavilo monitor on system logon"),
                                     QStringLiteral("Restart Pavilo application every night (04:00:00)")}));
        // 321 by 102 units; OK at 209,81 with 50 by 14.
        QVERIFY2(size.width() > size.height() * 2, qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        QVERIFY2(qAbs(okRect.x() - 209 * size.width() / 321) <= 2, qPrintable(QString::number(okRect.x())));
        QVERIFY2(qAbs(okRect.y() - 81 * size.height() / 102) <= 2, qPrintable(QString::number(okRect.y())));
        QVERIFY2(qAbs(okRect.width() - 50 * size.width() / 321) <= 2, qPrintable(QString::number(okRect.width())));
    }

    void browse_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("newPath");

        QTest::newRow("chosen, OK") << true << OkButton << true;
        QTest::newRow("chosen, Cancel") << true << CancelButton << false;
        QTest::newRow("chooser cancelled, OK") << false << OkButton << false;
    }

    void browse()
    {
        QFETCH(bool, choose);
        QFETCH(Ending, ending);
        QFETCH(bool, newPath);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A kiosk program has no ".exe": the "All Files" entry shows it.
        const QString program = folder.filePath(QStringLiteral("Pavilo"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        CSettingDlg dialog;
        dialog.m_path = L"/old/Pavilo";
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        whenShown<QDialog>([&](QDialog *shown) {
            whenShown<QFileDialog>([&](QFileDialog *chooser) {
                filters = chooser->nameFilters();
                mode = chooser->fileMode();
                if (!choose) {
                    chooser->reject();
                    return;
                }
                chooser->selectNameFilter(filters.value(1));
                chooseUntilClosed(chooser, program);
            });
            QTest::mouseClick(button(shown, QStringLiteral("...")), Qt::LeftButton);
            QCOMPARE(shown->findChild<QLineEdit *>()->text(), choose ? program : QStringLiteral("/old/Pavilo"));
            end(shown, ending);
        });
        dialog.DoModal();
        QCOMPARE(filters, (QStringList{QStringLiteral("EXE Files (*.exe)"), QStringLiteral("All Files (*)")}));
        QCOMPARE(mode, QFileDialog::ExistingFile);
        QCOMPARE(QString::fromStdWString(dialog.m_path.str()), newPath ? program : QStringLiteral("/old/Pavilo"));
    }

    void aboutBox_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("OK") << OkButton;
        QTest::newRow("Enter") << EnterKey;
        QTest::newRow("Escape") << EscapeKey;
        QTest::newRow("close box") << CloseBox;
    }

    void aboutBox()
    {
        QFETCH(Ending, ending);
        CAboutDlg dialog;
        QString title;
        QStringList texts;
        QImage icon;
        whenShown<QDialog>([&](QDialog *shown) {
            title = shown->windowTitle();
            for (auto *label : shown->findChildren<QLabel *>()) {
                const QPixmap picture = label->pixmap(Qt::ReturnByValue);
                if (!picture.isNull())
                    icon = picture.toImage();
                else
                    texts << label->text();
            }
            end(shown, ending);
        });
        const INT_PTR result = dialog.DoModal();
        QCOMPARE(result, INT_PTR(ending == OkButton || ending == EnterKey ? IDOK : IDCANCEL));
        QCOMPARE(title, QStringLiteral("About Orvento"));
        QCOMPARE(texts, QStringList{QStringLiteral("Orvento, Version 2.0")});
        // The application icon: a white disc with a black letter mark.
        QCOMPARE(icon.size(), QSize(16, 16));
        QCOMPARE(QColor(icon.pixel(3, 8)), QColor(Qt::white));
        QCOMPARE(QColor(icon.pixel(5, 4)), QColor(Qt::black));
    }

private:
    QTimer m_stuck;
};

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
