// The country names a country rule can name: "LAN Subnet" (what the country
// check calls clients with non-public addresses) and the countries as the
// engine's country lookup names them.
#pragma once

#include <QStringList>

namespace tellar {

const QStringList& CountryChoices();

}  // namespace tellar
