#include "server/ServerError.h"

namespace kalvo::server {

ServerError::ServerError(ServerErrorKind kind, const QString& message, const QString& sqlState,
                         const QString& severity)
    : kalvo::Error(message), m_kind(kind), m_sqlState(sqlState), m_severity(severity)
{
}

} // namespace kalvo::server
