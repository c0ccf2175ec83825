// SPDX-License-Identifier: MIT
#include "window/win32/Unit1.h"

#include <commctrl.h>
#include <shellapi.h>

#include "window/InfoClick.h"
#include "window/RunHandler.h"
#include "window/win32/Unit1Res.h"
#include "window/win32/WinText.h"

namespace {

constexpr COLORREF kUrlHotColor = RGB(0, 0, 255);  // clBlue

TBoxText BoxText(const std::wstring& text) {
    return {WideToAnsi(text), WideToUtf8(text)};
}

// The window's controls as the flow of "Инфо" uses them.
class TWin32FormControls : public TFormControls {
public:
    explicit TWin32FormControls(HWND window) : window_(window) {}

    TBoxText AddressText() const override { return BoxText(ControlText(window_, IDC_EDTIP)); }
    TBoxText PortText() const override { return BoxText(ControlText(window_, IDC_EDTPORT)); }
    void SetPortText(const std::string& text) override {
        ::SetWindowTextW(::GetDlgItem(window_, IDC_EDTPORT), Utf8ToWide(text).c_str());
    }
    void ClearMemo() override { ::SetWindowTextW(::GetDlgItem(window_, IDC_MEMO1), L""); }
    // Each line at the end of the memo (no line break after the last one).
    void AppendMemoLine(const std::string& line) override {
        const HWND memo = ::GetDlgItem(window_, IDC_MEMO1);
        const int end = ::GetWindowTextLengthW(memo);
        const std::wstring text = (end > 0 ? L"\r\n" : L"") + Utf8ToWide(line);
        ::SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
        ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // No message is handled while the query blocks, so nothing sets the pointer back before the
    // flow does.
    void SetBusy(bool busy) override {
        if (busy) {
            previous_ = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        } else {
            ::SetCursor(previous_);
        }
    }

private:
    HWND window_;
    HCURSOR previous_ = nullptr;
};

// Tahoma 8 (height -11 at 96 dpi), lblURL's own font.
HFONT CreateUrlFont(HWND window) {
    const HDC screen = ::GetDC(window);
    const int height = -::MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(window, screen);
    return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

}  // namespace

TForm1::TForm1(HINSTANCE instance) : instance_(instance) {}

TForm1::~TForm1() {
    if (urlFont_ != nullptr) {
        ::DeleteObject(urlFont_);
    }
    if (bigIcon_ != nullptr) {
        ::DestroyIcon(bigIcon_);
    }
    if (smallIcon_ != nullptr) {
        ::DestroyIcon(smallIcon_);
    }
}

int TForm1::ShowModal() {
    const INT_PTR result = ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_FORM1), nullptr,
                                             &TForm1::DialogProc, reinterpret_cast<LPARAM>(this));
    return result == -1 ? 1 : static_cast<int>(result);
}

INT_PTR CALLBACK TForm1::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* form = reinterpret_cast<TForm1*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        form->handle_ = window;
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, DWLP_USER));
    return form != nullptr ? form->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            FormCreate();
            return TRUE;  // the dialog focuses the first control in tab order, btnInfo
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == Control(IDC_LBLURL)) {
                const auto dc = reinterpret_cast<HDC>(wParam);
                ::SetTextColor(dc, urlHot_ ? kUrlHotColor : ::GetSysColor(COLOR_MENUHILIGHT));
                ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
            }
            return FALSE;
        case WM_CLOSE:  // the close box
            Dispatch([this] { btnCloseClick(); });
            return TRUE;
        case WM_DESTROY:
            for (const int id : {IDC_LBLURL, IDC_MEMO1}) {
                ::RemoveWindowSubclass(Control(id), &TForm1::ControlProc,
                                       static_cast<UINT_PTR>(id));
            }
            UdpSocket1.Close();
            return TRUE;
        default:
            return FALSE;
    }
}

// Once the controls exist: the label's font, size and events, the icon, and the socket, set up
// from the resource's settings (opened to the default address).
void TForm1::FormCreate() {
    const HWND label = Control(IDC_LBLURL);
    urlFont_ = CreateUrlFont(handle_);
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(urlFont_), FALSE);
    // The label fits its caption, so that only the address itself is the link.
    const std::wstring caption = ControlText(handle_, IDC_LBLURL);
    const HDC dc = ::GetDC(label);
    const HGDIOBJ previous = ::SelectObject(dc, urlFont_);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    ::SelectObject(dc, previous);
    ::ReleaseDC(label, dc);
    ::SetWindowPos(label, nullptr, 0, 0, extent.cx, extent.cy, SWP_NOMOVE | SWP_NOZORDER);
    for (const int id : {IDC_LBLURL, IDC_MEMO1}) {
        ::SetWindowSubclass(Control(id), &TForm1::ControlProc, static_cast<UINT_PTR>(id),
                            reinterpret_cast<DWORD_PTR>(this));
    }

    bigIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAINICON),
                                               IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(IDI_MAINICON),
                                                 IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), 0));
    ::SendMessageW(handle_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageW(handle_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    // A reply of up to 64 KiB makes more text than the edit control takes by default (about 32 K
    // characters), which would drop the lines after a long name: no limit but the control's own.
    ::SendMessageW(Control(IDC_MEMO1), EM_SETLIMITTEXT, 0, 0);

    Dispatch([this] {
        ApplySocketSettings(UdpSocket1, {WideToAnsi(ResourceString(IDS_UDPSOCKET1_ACTIVE)),
                                         WideToAnsi(ResourceString(IDS_UDPSOCKET1_BLOCKMODE)),
                                         WideToAnsi(ResourceString(IDS_UDPSOCKET1_REMOTEHOST)),
                                         WideToAnsi(ResourceString(IDS_UDPSOCKET1_REMOTEPORT))});
    });
}

void TForm1::OnCommand(int id, int code) {
    switch (id) {
        case IDC_BTNINFO:
            if (code == BN_CLICKED) {
                Dispatch([this] { btnInfoClick(); });
            }
            break;
        case IDC_BTNCLOSE:
            if (code == BN_CLICKED) {
                Dispatch([this] { btnCloseClick(); });
            }
            break;
        case IDC_LBLURL:
            if (code == STN_CLICKED) {
                Dispatch([this] { lblURLClick(); });
            }
            break;
        default:
            // Enter and Esc (IDOK, IDCANCEL): the window has no default or cancel button.
            break;
    }
}

template <typename THandler>
void TForm1::Dispatch(THandler handler) {
    if (const auto message = RunHandler(handler)) {
        ShowError(*message);
    }
}

// Messages are UTF-8: a port text that one quotes was turned into UTF-8 by the window that read it.
void TForm1::ShowError(const std::string& message) {
    const std::wstring text = Utf8ToWide(ErrorBoxText(message));
    const std::wstring caption = Utf8ToWide(ApplicationTitle(ExecutablePath()));
    ::MessageBoxW(handle_, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

void TForm1::btnInfoClick() {
    TWin32FormControls controls(handle_);
    RunInfoClick(UdpSocket1, controls);
}

void TForm1::btnCloseClick() {
    ::EndDialog(handle_, 0);
}

void TForm1::lblURLClick() {
    const std::wstring address = ControlText(handle_, IDC_LBLURL);
    ::ShellExecuteW(handle_, L"open", address.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED);
}

void TForm1::lblURLMouseMove() {
    if (!urlHot_) {
        urlHot_ = true;
        ::InvalidateRect(Control(IDC_LBLURL), nullptr, TRUE);
    }
}

void TForm1::lblURLMouseLeave() {
    if (urlHot_) {
        urlHot_ = false;
        ::InvalidateRect(Control(IDC_LBLURL), nullptr, TRUE);
    }
}

LRESULT CALLBACK TForm1::ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR data) {
    auto* form = reinterpret_cast<TForm1*>(data);
    if (id == IDC_LBLURL) {
        if (message == WM_MOUSEMOVE) {
            // Ask for the WM_MOUSELEAVE that ends the hover.
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            ::TrackMouseEvent(&track);
            form->lblURLMouseMove();
        } else if (message == WM_MOUSELEAVE) {
            form->lblURLMouseLeave();
        }
    } else if (id == IDC_MEMO1 && (message == WM_KEYDOWN || message == WM_CHAR) &&
               wParam == VK_ESCAPE) {
        // A multi-line edit in a dialog closes the dialog on Esc; this window has no cancel key.
        return 0;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

std::wstring TForm1::ResourceString(UINT id) const {
    const wchar_t* text = nullptr;
    // With a length of 0, LoadStringW hands out a pointer into the resource itself.
    const int length = ::LoadStringW(instance_, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}
