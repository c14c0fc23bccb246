#pragma once

// Sentences of the sign-in side, used as they stand; their codes are
// entries of the error catalogue (core/error_code.h).

#include <string_view>

namespace korvelin::auth_errors {
inline constexpr std::string_view kLoginInputMessage = "Enter a valid username and password.";
inline constexpr std::string_view kInvalidCredentialsMessage = "Your username/email or password is incorrect.";
inline constexpr std::string_view kRegistrationUsernameMessage = "Enter a valid username.";
inline constexpr std::string_view kRegistrationEmailMessage = "Enter a valid email address.";
inline constexpr std::string_view kRegistrationPasswordMessage = "Password must contain at least 12 characters.";
inline constexpr std::string_view kPasswordChangeMessage = "Use a password with 12 to 256 characters.";
inline constexpr std::string_view kRegistrationBootstrapMessage = "Account created; sign in again.";
inline constexpr std::string_view kChallengeInvalidMessage = "The registration challenge was invalid.";
inline constexpr std::string_view kSignInResponseInvalidMessage =
    "The sign-in response was invalid. Please sign in again.";
inline constexpr std::string_view kDeviceSessionMessage = "The device session could not be verified. Sign in again.";
inline constexpr std::string_view kSessionBusyMessage =
    "Another Korvelin window is signing in. Wait for it to finish and retry.";
inline constexpr std::string_view kSystemTimeMessage = "Windows system time is unavailable.";
inline constexpr std::string_view kLogoutNetworkMessage = "Could not contact Korvelin to end this session.";

}  // namespace korvelin::auth_errors
