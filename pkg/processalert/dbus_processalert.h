#pragma once

#include <cstdint>
#include <string>

namespace quellon::processalert {

void SetprocessAlertStatus(const std::string& word);
void ShowprocessAlertStatus();
void ListAllprocessAlert();
void AddprocessAlertRuler(const std::string& rule);
void DeleteprocessAlertRuler(const std::string& rule);

}  // namespace quellon::processalert
