/*
 * Gives the result codes of the recovery checks as inline constants, so including the header in
 * several sources is no redefinition.
 */
#pragma once
// The recovery codes this module answers with, named once for all its sources.
namespace quillance::recovery {

inline constexpr const char* kChainInvalid = "RECOVERY_CHAIN_INVALID";
inline constexpr const char* kHistoryConflict = "RECOVERY_FINANCIAL_HISTORY_CONFLICT";
inline constexpr const char* kInvalid = "RECOVERY_FINANCIAL_HISTORY_INVALID";
inline constexpr const char* kOwnershipConflict = "RECOVERY_OWNERSHIP_CONFLICT";
inline constexpr const char* kRollback = "RECOVERY_ROLLBACK_DETECTED";
inline constexpr const char* kStorage = "RECOVERY_STORAGE_ERROR";
inline constexpr const char* kUnreconciled = "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED";
inline constexpr const char* kUntrusted = "RECOVERY_UNTRUSTED_HISTORY";
// Answered when the number of validated batches differs from the number of commitments, after the
// commitments themselves were found held.
inline constexpr const char* kUntrustedValidated = "RECOVERY_UNTRUSTED_VALIDATED_HISTORY";

}  // namespace quillance::recovery
