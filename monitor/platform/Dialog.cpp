#include "Dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <map>

namespace {

// Control handles lie above those of windows (Afx.cpp) and of X.
uintptr_t nextControlHandle = uintptr_t(1) << 48;

std::map<HWND, QPointer<QWidget>> &widgets()
{
    static std::map<HWND, QPointer<QWidget>> table;
    return table;
}

QString fromWide(LPCWSTR text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// The dialog window: Escape and the close box are the Cancel command, as
// the OK button is the OK command; only EndDialog ends it.
class ModalDialog : public QDialog
{
public:
    ModalDialog(CWnd *owner, QWidget *parent) : QDialog(parent), m_owner(owner) {}
    void reject() override { m_owner->SendMessage(WM_COMMAND, IDCANCEL, 0); }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        reject();
    }

private:
    CWnd *m_owner;
};

// Dialog units of the dialog's font into pixels.
struct DialogUnits
{
    int baseX;
    int baseY;
    explicit DialogUnits(const QFont &font)
    {
        const QFontMetrics metrics(font);
        // The average width of the 52 letters, rounded, as the dialog
        // manager takes it.
        const int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (letters / 26 + 1) / 2;
        baseY = metrics.height();
    }
    QRect rect(short x, short y, short cx, short cy) const
    {
        return QRect(x * baseX / 4, y * baseY / 8, cx * baseX / 4, cy * baseY / 8);
    }
};

QWidget *makeControl(const DialogTemplateItem &item, QWidget *parent, CWnd *owner)
{
    QWidget *widget = nullptr;
    const QString text = item.kind == DialogTemplateItem::Icon ? QString() : fromWide(item.text);
    switch (item.kind) {
    case DialogTemplateItem::GroupBox:
        widget = new QGroupBox(text, parent);
        break;
    case DialogTemplateItem::Edit: {
        auto *edit = new QLineEdit(parent);
        edit->setReadOnly(item.style & ES_READONLY);
        edit->setFrame(item.style & WS_BORDER);
        widget = edit;
        break;
    }
    case DialogTemplateItem::PushButton:
    case DialogTemplateItem::DefPushButton: {
        auto *button = new QPushButton(text, parent);
        button->setDefault(item.kind == DialogTemplateItem::DefPushButton);
        const int id = item.id;
        QObject::connect(button, &QPushButton::clicked, parent, [owner, id] {
            owner->SendMessage(WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), 0);
        });
        widget = button;
        break;
    }
    case DialogTemplateItem::AutoCheckBox:
        widget = new QCheckBox(text, parent);
        break;
    case DialogTemplateItem::Text: {
        auto *label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        widget = label;
        break;
    }
    case DialogTemplateItem::Icon: {
        auto *label = new QLabel(parent);
        const HICON icon = LoadIconW(AfxGetResourceHandle(), reinterpret_cast<LPCWSTR>(item.text));
        if (icon) {
            label->setPixmap(IconPicture(icon).pixmap(16, 16));
            DestroyIcon(icon);
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    }
    widget->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    return widget;
}

} // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal()
{
    const DialogTemplate *dialogTemplate = FindDialogTemplate(AfxGetResourceHandle(), m_nIDHelp);
    if (!dialogTemplate || m_dialog)
        return -1;
    if (!CreateEx(0, nullptr, dialogTemplate->caption, dialogTemplate->style, 0, 0, 0, 0,
                  m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, nullptr))
        return -1;
    ModalDialog dialog(this, m_pParentWnd ? WindowWidget(m_pParentWnd->m_hWnd) : nullptr);
    m_dialog = &dialog;
    widgets()[m_hWnd] = &dialog;
    dialog.setWindowTitle(fromWide(dialogTemplate->caption));
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setFont(QFont(fromWide(dialogTemplate->fontName), dialogTemplate->pointSize));
    const DialogUnits units(dialog.font());
    dialog.setFixedSize(units.rect(0, 0, dialogTemplate->cx, dialogTemplate->cy).size());
    QWidget *firstTabStop = nullptr;
    for (const DialogTemplateItem &item : dialogTemplate->items) {
        QWidget *control = makeControl(item, &dialog, this);
        control->setGeometry(units.rect(item.x, item.y, item.cx, item.cy));
        const HWND handle = reinterpret_cast<HWND>(nextControlHandle++);
        widgets()[handle] = control;
        m_controls.emplace_back(item.id, handle);
        if (!firstTabStop && (item.style & WS_TABSTOP))
            firstTabStop = control;
    }
    if (OnInitDialog() && firstTabStop)
        firstTabStop->setFocus();
    const int result = dialog.exec();
    for (const auto &control : m_controls)
        widgets().erase(control.second);
    m_controls.clear();
    // The control objects let go of the controls, as the window goes.
    for (CWnd *bound : m_bound)
        bound->m_hWnd = nullptr;
    m_bound.clear();
    widgets().erase(m_hWnd);
    m_dialog = nullptr;
    DestroyWindow();
    return result;
}

void CDialog::EndDialog(int nResult)
{
    if (m_dialog)
        m_dialog->done(nResult);
}

HWND CDialog::GetDlgItemHandle(int nID) const
{
    for (const auto &control : m_controls)
        if (control.first == nID)
            return control.second;
    return nullptr;
}

void CDialog::BindControl(int nID, CWnd &control)
{
    if (control.m_hWnd)
        return;
    control.m_hWnd = GetDlgItemHandle(nID);
    if (control.m_hWnd)
        m_bound.push_back(&control);
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange exchange(this, bSaveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

void DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl)
{
    if (auto *dialog = dynamic_cast<CDialog *>(pDX->m_pDlgWnd))
        dialog->BindControl(nIDC, rControl);
}

QWidget *WindowWidget(HWND hWnd)
{
    const auto found = widgets().find(hWnd);
    return found == widgets().end() ? nullptr : found->second.data();
}

LRESULT ControlMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM)
{
    if (auto *check = qobject_cast<QCheckBox *>(WindowWidget(hWnd))) {
        if (Msg == BM_SETCHECK) {
            check->setChecked(wParam == BST_CHECKED);
            return 0;
        }
        if (Msg == BM_GETCHECK)
            return check->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    }
    return 0;
}

void CWnd::SetWindowText(LPCTSTR lpszString)
{
    QWidget *widget = WindowWidget(m_hWnd);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        edit->setText(fromWide(lpszString));
        // A long path shows from its start; the field scrolls.
        edit->setCursorPosition(0);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(fromWide(lpszString));
    } else if (widget && widget->isWindow()) {
        widget->setWindowTitle(fromWide(lpszString));
    }
}

void CWnd::GetWindowText(CString &rString) const
{
    QWidget *widget = WindowWidget(m_hWnd);
    QString text;
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        text = edit->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    else if (widget && widget->isWindow())
        text = widget->windowTitle();
    rString = CString(text.toStdWString());
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd *pParentWnd, DWORD, BOOL)
    : m_open(bOpenFileDialog), m_defExt(lpszDefExt), m_fileName(lpszFileName), m_flags(dwFlags),
      m_filter(lpszFilter), m_pParentWnd(pParentWnd)
{
}

INT_PTR CFileDialog::DoModal()
{
    QFileDialog dialog(m_pParentWnd ? WindowWidget(m_pParentWnd->m_hWnd) : nullptr);
    // The same chooser on every desktop, and one that the dialog's own event
    // loop runs.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode((m_flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList parts = fromWide(m_filter).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" is every file, with a dot in its name or not.
        for (QString &pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!m_fileName.IsEmpty())
        dialog.selectFile(fromWide(m_fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return IDCANCEL;
    m_pathName = CString(dialog.selectedFiles().first().toStdWString());
    return IDOK;
}
