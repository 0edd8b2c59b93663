#include "OrventoResources.h"

#include "platform/Dialog.h"

#include <QVector>

#include <cmath>

namespace {

// The sixteen colours of the pictures, and none for the transparent rest.
enum Colour : uint {
    None, Black, DarkRed, DarkGreen, Olive, Navy, Purple, Teal, LightGrey,
    DarkGrey, Red, BrightGreen, Yellow, Blue, Magenta, Cyan, White,
};

QVector<QRgb> palette()
{
    return {qRgba(0, 0, 0, 0),
            qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00),
            qRgb(0x80, 0x80, 0x00), qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80),
            qRgb(0x00, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0), qRgb(0x80, 0x80, 0x80),
            qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0xFF, 0xFF, 0x00),
            qRgb(0x00, 0x00, 0xFF), qRgb(0xFF, 0x00, 0xFF), qRgb(0x00, 0xFF, 0xFF),
            qRgb(0xFF, 0xFF, 0xFF)};
}

constexpr int Size = 16;
constexpr double Centre = 7.5;

// The program's letter mark, a "P", five pixels wide and seven high.
const char *const letterMark[] = {
    "####.",
    "#...#",
    "#...#",
    "####.",
    "#....",
    "#....",
    "#....",
};
constexpr int MarkLeft = 5;
constexpr int MarkTop = 4;

bool inDisc(int x, int y, double radius)
{
    const double dx = x - Centre, dy = y - Centre;
    return dx * dx + dy * dy <= radius * radius;
}

QImage disc(Colour fill)
{
    QImage image(Size, Size, QImage::Format_Indexed8);
    image.setColorTable(palette());
    image.fill(None);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            if (inDisc(x, y, 8.0))
                image.setPixel(x, y, inDisc(x, y, 7.0) ? fill : Black);
    return image;
}

void drawMark(QImage &image, Colour colour)
{
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 5; ++column)
            if (letterMark[row][column] == '#')
                image.setPixel(MarkLeft + column, MarkTop + row, colour);
}

QImage markedDisc(Colour fill, Colour mark)
{
    QImage image = disc(fill);
    drawMark(image, mark);
    return image;
}

// Eight rays from the middle to the rim, under the mark.
QImage rayedDisc(Colour fill, Colour mark)
{
    QImage image = disc(fill);
    for (int ray = 0; ray < 8; ++ray) {
        const double angle = ray * M_PI / 4 + M_PI / 8;
        for (double r = 2.0; r < 7.0; r += 0.25) {
            const int x = int(std::floor(Centre + 0.5 + r * std::cos(angle)));
            const int y = int(std::floor(Centre + 0.5 + r * std::sin(angle)));
            image.setPixel(x, y, Black);
        }
    }
    drawMark(image, mark);
    return image;
}

// A red X, two pixels wide, over the upper left part.
QImage crossedDisc(Colour fill, Colour mark)
{
    QImage image = markedDisc(fill, mark);
    for (int i = 1; i <= 8; ++i) {
        for (int w = 0; w < 2; ++w) {
            image.setPixel(i + w, i, Red);
            image.setPixel(9 - i + w, i, Red);
        }
    }
    return image;
}

const DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

const ResourceModule &resources()
{
    using Item = MenuTemplateItem;
    using Control = DialogTemplateItem;
    static const ResourceModule module{
        {
            {OrventoResource::StartedIcon, [] { return markedDisc(White, BrightGreen); }},
            {OrventoResource::StoppedIcon, [] { return crossedDisc(DarkGrey, Black); }},
            {OrventoResource::StartingIcon, [] { return markedDisc(White, DarkGreen); }},
            {OrventoResource::StartingRaysIcon, [] { return rayedDisc(White, DarkGreen); }},
            {OrventoResource::ErrorIcon, [] { return markedDisc(Red, BrightGreen); }},
            {OrventoResource::ApplicationIcon, [] { return markedDisc(White, Black); }},
        },
        {
            {OrventoResource::MainMenu,
             {
                 {Item::Popup, 0, L"&File",
                  {
                      {Item::Command, OrventoResource::ConfigCommand, L"Config...", {}},
                      {Item::Separator, 0, L"", {}},
                      {Item::Command, ID_APP_ABOUT, L"&About...", {}},
                      {Item::Separator, 0, L"", {}},
                      {Item::Command, ID_APP_EXIT, L"E&xit", {}},
                  }},
                 {Item::Command, 65535, L"&Help", {}},
             }},
        },
        {
            {OrventoResource::SettingsDialog,
             {L"Pavilo Monitor Config", 321, 102, L"MS Shell Dlg", 8, kDialogStyle,
              {
                  {Control::GroupBox, -1, L"Pavilo application", 7, 7, 307, 34, WS_GROUP},
                  {Control::Edit, OrventoResource::PathEdit, nullptr, 14, 20, 259, 14, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                  {Control::PushButton, OrventoResource::BrowseButton, L"...", 274, 20, 32, 14, WS_TABSTOP},
                  {Control::DefPushButton, IDOK, L"OK", 209, 81, 50, 14, WS_GROUP | WS_TABSTOP},
                  {Control::PushButton, IDCANCEL, L"Cancel", 264, 81, 50, 14, WS_TABSTOP},
                  {Control::AutoCheckBox, OrventoResource::AutorunCheck, L"Autorun Pavilo monitor on system logon", 14, 47, 169, 10, WS_TABSTOP},
                  {Control::AutoCheckBox, OrventoResource::RestartCheck, L"Restart Pavilo application every night (04:00:00)", 14, 66, 198, 10,
                   WS_TABSTOP},
              }}},
            {OrventoResource::AboutDialog,
             {L"About Orvento", 170, 62, L"MS Shell Dlg", 8, kDialogStyle,
              {
                  {Control::Icon, -1, MAKEINTRESOURCEW(OrventoResource::ApplicationIcon), 14, 14, 20, 20, 0},
                  {Control::Text, -1, L"Orvento, Version 2.0", 42, 14, 114, 8, SS_NOPREFIX | WS_GROUP},
                  {Control::DefPushButton, IDOK, L"OK", 113, 41, 50, 14, WS_GROUP | WS_TABSTOP},
              }}},
        },
    };
    return module;
}

} // namespace

HINSTANCE OrventoResourceModule()
{
    static const HINSTANCE handle = ResourceModuleHandle(resources());
    return handle;
}
