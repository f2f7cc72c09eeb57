/*
 * Implements the tagged value that late-bound calls exchange. A constructor sets the type tag
 * together with the one member it selects, and each conversion switches on that tag: it returns
 * the matching member, applies one of a few fixed conversions, or ends in ThrowMismatch. Text is
 * never parsed into a number, date or truth value, and the null value converts only to an object
 * pointer.
 */
#include "mailstore/dispatch/Variant.h"

#include "mailstore/dispatch/DispatchError.h"

namespace
{
// Being noreturn, it can end a conversion's default branch without a return value.
[[noreturn]] void ThrowMismatch(Variant::EType from, const char* to)
{
    throw DispatchError(QStringLiteral("Type mismatch: %1 where %2 was expected")
                            .arg(Variant::TypeName(from), QString::fromLatin1(to)));
}
} // namespace

Variant::Variant(DispatchPtr object)
{
    // After this test a VT_DISPATCH value built here holds a real object, so IsObject() is enough
    // before using the pointer.
    if (object)
    {
        m_type = VT_DISPATCH;
        m_object = std::move(object);
    }
    else
    {
        m_type = VT_NULL;
    }
}

Variant Variant::Null()
{
    Variant v;
    v.m_type = VT_NULL;
    return v;
}

int Variant::ToI4() const
{
    switch (m_type)
    {
    case VT_I4:
        return m_i4;
    case VT_BOOL:
        return m_bool ? 1 : 0;
    case VT_EMPTY:
        return 0;
    default:
        ThrowMismatch(m_type, "VT_I4");
    }
}

bool Variant::ToBool() const
{
    switch (m_type)
    {
    case VT_BOOL:
        return m_bool;
    case VT_I4:
        return m_i4 != 0;
    case VT_EMPTY:
        return false;
    default:
        ThrowMismatch(m_type, "VT_BOOL");
    }
}

COleDateTime Variant::ToDate() const
{
    switch (m_type)
    {
    case VT_DATE:
        return m_date;
    case VT_EMPTY:
        return COleDateTime::Invalid();
    default:
        ThrowMismatch(m_type, "VT_DATE");
    }
}

QString Variant::ToText() const
{
    switch (m_type)
    {
    case VT_BSTR:
        return m_text;
    case VT_EMPTY:
        return QString();
    // The only non-text value written out: I4 42 gives "42", while a BOOL or DATE throws.
    case VT_I4:
        return QString::number(m_i4);
    default:
        ThrowMismatch(m_type, "VT_BSTR");
    }
}

DispatchPtr Variant::ToDispatch() const
{
    switch (m_type)
    {
    case VT_DISPATCH:
        return m_object;
    case VT_EMPTY:
    case VT_NULL:
        return nullptr;
    default:
        ThrowMismatch(m_type, "VT_DISPATCH");
    }
}

QString Variant::TypeName(EType type)
{
    switch (type)
    {
    case VT_EMPTY:
        return QStringLiteral("VT_EMPTY");
    case VT_NULL:
        return QStringLiteral("VT_NULL");
    case VT_I4:
        return QStringLiteral("VT_I4");
    case VT_BOOL:
        return QStringLiteral("VT_BOOL");
    case VT_DATE:
        return QStringLiteral("VT_DATE");
    case VT_BSTR:
        return QStringLiteral("VT_BSTR");
    case VT_DISPATCH:
        return QStringLiteral("VT_DISPATCH");
    }
    // Reached only by a number outside the enumeration, since every enumerator returns above.
    return QStringLiteral("VT_?");
}
