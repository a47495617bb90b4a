# SPDX-License-Identifier: Apache-2.0
# Run by cpack after it packed and before it copies the packages out (CPACK_POST_BUILD_SCRIPTS): each
# debug package (NAME-dbgsym_VERSION_ARCH.ddeb) is packed again in its place. CMake 3.25's md5sums of
# these list the files under the absolute path of cpack's staging folder, which no installed file has
# and which differs from one build folder to the next; here they are listed as dpkg lists them, the
# debug files are not executable, and the package's documentation folder is its package's, as
# dh_strip links it. dpkg-deb takes the file times from SOURCE_DATE_EPOCH, as cpack did.
foreach(ddeb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT ddeb MATCHES "\\.ddeb$")
        continue()
    endif()
    get_filename_component(name ${ddeb} NAME_WE)
    string(REGEX REPLACE "_.*" "" package ${name})
    string(REGEX REPLACE "-dbgsym$" "" owner ${package})
    set(root ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-repack/${package})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    execute_process(COMMAND dpkg-deb --raw-extract ${ddeb} ${root} COMMAND_ERROR_IS_FATAL ANY)

    file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    list(SORT debug_files)
    set(md5sums "")
    foreach(file IN LISTS debug_files)
        file(CHMOD ${root}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${root}/${file} sum)
        string(APPEND md5sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${owner} ${root}/usr/share/doc/${package} SYMBOLIC)

    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${root} ${ddeb}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${root})
endforeach()
