-- Named rooms of a Tarnwick event.
--
-- Rooms are boxes in the world, read from <world>/tarnwick_rooms.json. Every player
-- stands in one room: the first box that holds their position, or the lobby
-- "event_<id>_lobby" anywhere else. The room of each connected player goes to
-- <world>/tarnwick_presence.json several times a second; the event backend reads it
-- to tell the launcher which voice room to join.
--
-- Players are moved between rooms with the /tarnwick_goto chat command, or by lines
-- "goto <player> <room>" in <world>/tarnwick_control.txt, which the mod consumes.

local MODNAME = minetest.get_current_modname()
local worldpath = minetest.get_worldpath()
local ROOMS_PATH = worldpath .. "/tarnwick_rooms.json"
local PRESENCE_PATH = worldpath .. "/tarnwick_presence.json"
local CONTROL_PATH = worldpath .. "/tarnwick_control.txt"
-- The control file is renamed away before it is read, so that lines written
-- meanwhile land in a new file instead of being lost.
local CONTROL_WORK_PATH = CONTROL_PATH .. ".work"

local function log(level, text)
	minetest.log(level, "[" .. MODNAME .. "] " .. text)
end

local function setting_number(name, default, min, max)
	local value = tonumber(minetest.settings:get(name) or "")
	if not value then
		return default
	end
	return math.max(min, math.min(max, value))
end

local presence_interval = setting_number("tarnwick_presence_interval", 0.5, 0.1, 1.0)
local control_interval = setting_number("tarnwick_control_interval", 1.0, 0.1, 10.0)

-- ---------------------------------------------------------------------------
-- Rooms

local event_id = 1
local lobby_name = "event_1_lobby"
local lobby_spawn = nil
local rooms = {} -- { name = full room name, short = short name, min = pos, max = pos, spawn = pos }

local function read_file(path)
	local f = io.open(path, "rb")
	if not f then
		return nil
	end
	local text = f:read("*a")
	f:close()
	return text
end

local function to_pos(value)
	if type(value) ~= "table" then
		return nil
	end
	local x, y, z = tonumber(value[1] or value.x), tonumber(value[2] or value.y), tonumber(value[3] or value.z)
	if not (x and y and z) then
		return nil
	end
	return vector.new(x, y, z)
end

local function prefix()
	return "event_" .. event_id .. "_"
end

-- "atelier" and "event_1_atelier" both name the room event_1_atelier.
local function full_room_name(name)
	if name:sub(1, #prefix()) == prefix() then
		return name
	end
	return prefix() .. name
end

local function valid_short_name(name)
	return type(name) == "string" and name:match("^[%w_%-]+$") ~= nil
end

local function load_rooms()
	local data = {}
	local text = read_file(ROOMS_PATH)
	if text then
		local parsed = minetest.parse_json(text)
		if type(parsed) ~= "table" then
			return false, "tarnwick_rooms.json n'est pas un objet JSON valide"
		end
		data = parsed
	end

	local configured = tonumber(minetest.settings:get("tarnwick_event_id") or "")
	local id = (configured and configured > 0) and configured or tonumber(data.event_id) or 1
	if id ~= math.floor(id) or id < 1 then
		return false, "identifiant d'événement invalide : " .. tostring(id)
	end

	local new_rooms = {}
	local seen = {}
	local saved_id = event_id
	event_id = id
	for i, room in ipairs(type(data.rooms) == "table" and data.rooms or {}) do
		local name = type(room) == "table" and room.name
		local a, b = to_pos(type(room) == "table" and room.min), to_pos(type(room) == "table" and room.max)
		if not valid_short_name(name) or not a or not b then
			event_id = saved_id
			return false, "salle n° " .. i .. " invalide (il faut name, min et max)"
		end
		local full = full_room_name(name)
		if full == prefix() .. "lobby" or seen[full] then
			event_id = saved_id
			return false, "nom de salle en double ou réservé : " .. name
		end
		seen[full] = true
		local lo = vector.new(math.min(a.x, b.x), math.min(a.y, b.y), math.min(a.z, b.z))
		local hi = vector.new(math.max(a.x, b.x), math.max(a.y, b.y), math.max(a.z, b.z))
		local spawn = to_pos(room.spawn) or vector.divide(vector.add(lo, hi), 2)
		new_rooms[#new_rooms + 1] = {
			name = full,
			short = full:sub(#prefix() + 1),
			min = lo,
			max = hi,
			spawn = spawn,
		}
	end

	rooms = new_rooms
	lobby_name = prefix() .. "lobby"
	lobby_spawn = to_pos(data.lobby_spawn) or minetest.setting_get_pos("static_spawnpoint")
	return true, #rooms .. " salle(s) pour l'événement " .. event_id
end

local function room_at(pos)
	for _, room in ipairs(rooms) do
		if pos.x >= room.min.x and pos.x <= room.max.x
				and pos.y >= room.min.y and pos.y <= room.max.y
				and pos.z >= room.min.z and pos.z <= room.max.z then
			return room.name
		end
	end
	return lobby_name
end

local function find_room(name)
	local full = full_room_name(name)
	if full == lobby_name then
		return { name = lobby_name, spawn = lobby_spawn }
	end
	for _, room in ipairs(rooms) do
		if room.name == full then
			return room
		end
	end
	return nil
end

local function room_list()
	local names = { lobby_name }
	for _, room in ipairs(rooms) do
		names[#names + 1] = room.name
	end
	return table.concat(names, ", ")
end

do
	local ok, message = load_rooms()
	if not ok then
		-- A broken rooms file must not go unnoticed: the server refuses to start.
		error("[" .. MODNAME .. "] " .. message)
	end
	log("action", message)
end

-- ---------------------------------------------------------------------------
-- Presence file

local function json_string(s)
	return '"' .. s:gsub('[%c"\\]', function(c)
		if c == '"' then return '\\"' end
		if c == "\\" then return "\\\\" end
		return string.format("\\u%04x", c:byte())
	end) .. '"'
end

-- Written by hand: write_json cannot tell an empty object from an empty array.
local function presence_json(leaving)
	local entries = {}
	for _, player in ipairs(minetest.get_connected_players()) do
		local name = player:get_player_name()
		if name ~= leaving then
			entries[#entries + 1] = json_string(name) .. ": " .. json_string(room_at(player:get_pos()))
		end
	end
	table.sort(entries)
	return string.format('{"updated": %d, "event_id": %d, "players": {%s}}\n',
		os.time(), event_id, table.concat(entries, ", "))
end

local write_failed = false
local function write_presence(leaving)
	local ok = minetest.safe_file_write(PRESENCE_PATH, presence_json(leaving))
	if not ok and not write_failed then
		log("error", "cannot write " .. PRESENCE_PATH)
	elseif ok and write_failed then
		log("action", "presence file written again")
	end
	write_failed = not ok
end

-- ---------------------------------------------------------------------------
-- Moving players

local function move_player(player_name, room_name)
	local player = minetest.get_player_by_name(player_name)
	if not player then
		return false, "joueur non connecté : " .. player_name
	end
	local room = find_room(room_name)
	if not room then
		return false, "salle inconnue : " .. room_name .. " (salles : " .. room_list() .. ")"
	end
	if not room.spawn then
		return false, "aucun point d'arrivée pour " .. room.name
			.. " (lobby_spawn dans tarnwick_rooms.json ou static_spawnpoint)"
	end
	player:set_pos(room.spawn)
	-- Written at once so the backend sees the move without waiting for the next tick.
	write_presence()
	return true, player_name .. " → " .. room.name
end

minetest.register_privilege("tarnwick_rooms", {
	description = "Déplacer les joueurs entre les salles de l'événement",
	give_to_singleplayer = true,
	give_to_admin = true,
})

minetest.register_chatcommand("tarnwick_goto", {
	params = "<salle> [<joueur>]",
	description = "Envoie un joueur (vous par défaut) dans une salle de l'événement",
	privs = { tarnwick_rooms = true },
	func = function(name, param)
		local room, target = param:match("^%s*(%S+)%s*(%S*)%s*$")
		if not room then
			return false, "Salles : " .. room_list()
		end
		if target == "" then
			target = name
		end
		local ok, message = move_player(target, room)
		log("action", name .. " /tarnwick_goto: " .. message)
		return ok, message
	end,
})

minetest.register_chatcommand("tarnwick_room", {
	params = "",
	description = "Indique la salle où vous vous trouvez",
	func = function(name)
		local player = minetest.get_player_by_name(name)
		if not player then
			return false, "Commande réservée aux joueurs connectés"
		end
		return true, "Salle : " .. room_at(player:get_pos()) .. " (salles : " .. room_list() .. ")"
	end,
})

minetest.register_chatcommand("tarnwick_reload", {
	params = "",
	description = "Relit tarnwick_rooms.json",
	privs = { tarnwick_rooms = true },
	func = function(name)
		local ok, message = load_rooms()
		log("action", name .. " /tarnwick_reload: " .. message)
		return ok, message
	end,
})

-- ---------------------------------------------------------------------------
-- Control file

local function run_control_line(line)
	local words = {}
	for word in line:gmatch("%S+") do
		words[#words + 1] = word
	end
	if #words == 0 or words[1]:sub(1, 1) == "#" then
		return
	end
	local ok, message
	if words[1] == "goto" and #words == 3 then
		ok, message = move_player(words[2], words[3])
	elseif words[1] == "reload" and #words == 1 then
		ok, message = load_rooms()
	else
		ok, message = false, "commande inconnue (goto <joueur> <salle> | reload)"
	end
	log(ok and "action" or "warning", "control: " .. line .. ": " .. message)
end

local function run_control_file()
	-- Lines are run one tick after the file was renamed away: a writer that still
	-- had it open (echo >> ...) has finished by then, and nothing it wrote is lost.
	local text = read_file(CONTROL_WORK_PATH)
	if text then
		os.remove(CONTROL_WORK_PATH)
		for line in text:gmatch("[^\r\n]+") do
			run_control_line(line)
		end
	end
	os.rename(CONTROL_PATH, CONTROL_WORK_PATH)
end

-- ---------------------------------------------------------------------------
-- Timers and player events

local presence_timer, control_timer = 0, 0
minetest.register_globalstep(function(dtime)
	presence_timer = presence_timer + dtime
	control_timer = control_timer + dtime
	if control_timer >= control_interval then
		control_timer = 0
		run_control_file()
	end
	if presence_timer >= presence_interval then
		presence_timer = 0
		write_presence()
	end
end)

minetest.register_on_joinplayer(function()
	write_presence()
end)

minetest.register_on_leaveplayer(function(player)
	write_presence(player:get_player_name())
end)

minetest.register_on_shutdown(function()
	-- Nobody is in the game any more; the timestamp says since when.
	minetest.safe_file_write(PRESENCE_PATH, string.format(
		'{"updated": %d, "event_id": %d, "players": {}}\n', os.time(), event_id))
end)

-- Commands left from an earlier run are stale: the players they name have gone.
os.remove(CONTROL_WORK_PATH)
minetest.safe_file_write(PRESENCE_PATH, string.format(
	'{"updated": %d, "event_id": %d, "players": {}}\n', os.time(), event_id))
