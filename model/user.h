/*
 * One account of the OMC as a row of table user. ORM_RECORD below names all 28 members in
 * declaration order, so the record maps every field, times included as orm::Time.
 */
#pragma once
// An account of the OMC, a row of table `user`.
#include <cstdint>
#include <string>
#include <string_view>

#include "orm/record.h"
#include "orm/time.h"

namespace model {

struct User {
  int64_t Id = 0;
  std::string AccountId;
  std::string Name;
  std::string RealName;
  std::string Sn;
  std::string Gender;
  std::string Email;
  std::string IdCardNumber;
  std::string Description;
  std::string TelephoneNumber;
  std::string Phone;
  std::string Mobile;
  std::string EmployeeNumber;
  std::string EmployeeType;
  std::string Organize;
  std::string SupporterCorpName;
  orm::Time StartTime;
  orm::Time EndTime;
  // lib::Compare accepts only a "$2" hash with cost 04..31 and a 22-character salt; any other
  // stored value is reported as malformed rather than as a wrong password.
  std::string Password;  // bcrypt hash
  std::string PasswordSha512;
  int64_t ChangePasswordFlag = 0;
  std::string PasswordExpiration;
  std::string Status;
  std::string UserExpiration;
  std::string GroupName;
  std::string Profile;
  orm::Time CreateTime;
  orm::Time UpdateTime;

  static std::string_view TableName() { return "user"; }
};

}  // namespace model

// A member added to User needs its name in this list as well.
ORM_RECORD(model::User, Id, AccountId, Name, RealName, Sn, Gender, Email, IdCardNumber, Description,
           TelephoneNumber, Phone, Mobile, EmployeeNumber, EmployeeType, Organize, SupporterCorpName,
           StartTime, EndTime, Password, PasswordSha512, ChangePasswordFlag, PasswordExpiration, Status,
           UserExpiration, GroupName, Profile, CreateTime, UpdateTime)
