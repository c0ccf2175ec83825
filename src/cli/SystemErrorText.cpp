// SPDX-License-Identifier: MIT
#include "cli/SystemErrorText.h"

#include <cerrno>

namespace {

// The system's own text would be English in a Russian sentence (or another language, as the
// locale says): the causes a list file or the output can meet are worded here instead.
const char* KnownCause(int error) {
    // Each phrase is a string literal, so the pointer stays valid after the return. They start in
    // lower case and have no full stop, to fit inside a longer sentence.
    switch (error) {
        case ENOENT:
            return "нет такого файла или каталога";
        case EACCES:
            return "нет прав доступа";
        case EPERM:
            return "операция не разрешена";
        case EISDIR:
            return "это каталог, а не файл";
        case ENOTDIR:
            return "часть пути — не каталог";
        case ENAMETOOLONG:
            return "слишком длинное имя файла";
        case EMFILE:
            return "программа открыла слишком много файлов";
        case ENFILE:
            return "в системе открыто слишком много файлов";
        case ENOSPC:
            return "на устройстве нет места";
#ifdef EDQUOT
        case EDQUOT:
            return "исчерпана дисковая квота";
#endif
        // Outside Windows, OutputFailed() ends quietly on EPIPE before asking for any text, so a
        // closed report pipe is not worded there.
        case EPIPE:
            return "читающая сторона канала закрыла его";
        case EIO:
            return "ошибка ввода-вывода";
        case EROFS:
            return "файловая система только для чтения";
        case EFBIG:
            return "файл слишком велик";
        case EINTR:
            return "прервано сигналом";
        case EAGAIN:
            return "ресурс временно недоступен";
        case ENOMEM:
            return "не хватает памяти";
        case ENXIO:
        case ENODEV:
            return "нет такого устройства";
        // Outside Windows, main() gives the output descriptor -1 when standard output was closed
        // at the start, and writing to it fails with this error.
        case EBADF:
            return "дескриптор файла закрыт";
        case EINVAL:
            return "недопустимый аргумент";
#ifdef ELOOP
        case ELOOP:
            return "слишком много символических ссылок в пути";
#endif
        // Null tells SystemErrorText() to fall back to the number, which is not known to the
        // literals here.
        default:
            return nullptr;
    }
}

}  // namespace

// ENOSPC gives its phrase alone; a value with no case, say 9999, gives "системная ошибка 9999", so
// the number is still there to look up.
std::string SystemErrorText(int error) {
    if (const char* cause = KnownCause(error)) {
        return cause;
    }
    return "системная ошибка " + std::to_string(error);
}
