-- SPDX-License-Identifier: Apache-2.0
-- A wrk script sending the module's event reports as users spread them:
--   wrk ... -s spread_reports.lua URL -- TAG TIPS REPORTS_PER_SESSION
-- Each session (an id of its own for every wrk thread) sends REPORTS_PER_SESSION reports for one
-- of the tips TAG1_1 ... TAG<TIPS>_1 taken at random: a pop first, then clicks, closes and
-- disappears in turn.
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("thread", threads)
end

local actions = {"click", "close", "disappear"}
local tag, tips, per_session = "bench", 20, 3
local counter, session, tip = 0, "", 1

function init(args)
    tag = args[1] or tag
    tips = tonumber(args[2]) or tips
    per_session = tonumber(args[3]) or per_session
    math.randomseed(os.time() * 1000 + thread * 7919 + math.floor(os.clock() * 1000000))
end

function request()
    local step = counter % per_session
    if step == 0 then
        session = string.format("%08x%08x%08x%08x", math.random(0, 0x7fffffff), math.random(0, 0x7fffffff), thread, counter)
        tip = math.random(1, tips)
    end
    counter = counter + 1
    local action = step == 0 and "pop" or actions[1 + (step - 1) % 3]
    return wrk.format("GET", "/data.do?act=/event&dty=pas&pro=zogame&session_id=" .. session .. "&eid=" .. action
        .. "/channel_tips/" .. tag .. tip .. "_1/1&gam=default&gse=default&ati=20260101120000")
end
