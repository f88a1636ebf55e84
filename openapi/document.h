#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace tandor::openapi {

struct ParameterSpec {
  std::string name;
  std::string in;  // "path" or "body" in this API
  std::string type;
  std::string format;
  bool required = false;
  std::string schema_ref;  // the "$ref" of a body parameter's schema
};

struct OperationSpec {
  std::string method;                     // upper case
  std::string path;                       // the template as the document writes it
  std::vector<ParameterSpec> parameters;  // in document order
  // After inheritance from the document-wide lists.
  std::vector<std::string> consumes;
  std::vector<std::string> produces;

  const ParameterSpec* BodyParameter() const;
  std::vector<const ParameterSpec*> PathParameters() const;
};

// The loaded API description: the flat form analysed for routing and binding, the form as written
// kept for publishing together with its exact bytes.
class ApiDocument {
 public:
  struct LoadResult {
    std::shared_ptr<const ApiDocument> document;  // null on failure
    std::string error;                            // the decoder's text on failure
  };

  static LoadResult Load(std::string_view as_written, std::string_view flat);

  const std::string& Raw() const { return raw_; }
  const boost::json::value& Spec() const { return flat_; }
  const boost::json::value& OrigSpec() const { return as_written_; }

  const std::string& Title() const { return title_; }
  const std::string& BasePath() const { return base_path_; }
  const std::vector<std::string>& Consumes() const { return consumes_; }
  const std::vector<std::string>& Produces() const { return produces_; }
  // Operations in document order: paths as written, methods in the order get, put, post, delete,
  // and the remaining methods after them.
  const std::vector<OperationSpec>& Operations() const { return operations_; }

 private:
  std::string raw_;
  boost::json::value as_written_;
  boost::json::value flat_;
  std::string title_;
  std::string base_path_;
  std::vector<std::string> consumes_;
  std::vector<std::string> produces_;
  std::vector<OperationSpec> operations_;
};

}  // namespace tandor::openapi
