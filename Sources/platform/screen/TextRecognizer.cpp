/*
 * Keeps the message also as UTF-8, so what() can return a pointer into the exception itself.
 */
#include "platform/screen/TextRecognizer.h"

TextRecognitionError::TextRecognitionError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}
